-- Generated patterns and subjects (fixed seed) through find, gsub and
-- gmatch, and generated pack formats through pack and unpack.
math.randomseed(12345)
local atoms = {"a", "b", ".", "%a", "%d", "[ab]", "[^a]", "%s", "%w", "(", ")", "%1", "*", "+", "-", "?",
  "^", "$", "%b()", "%f[%a]", "[a-c]", "%%", "x", "()", "%u", "[%d%s]", "%p"}
local chars = {"a", "b", "c", "1", "2", " ", "(", ")", "x", "%", "A", "."}
for n = 1, 2500 do
  local p = {}
  for i = 1, math.random(1, 6) do p[#p + 1] = atoms[math.random(#atoms)] end
  local pat = table.concat(p)
  local s = {}
  for i = 1, math.random(0, 12) do s[#s + 1] = chars[math.random(#chars)] end
  s = table.concat(s)
  local line = {}
  local r1 = table.pack(pcall(string.find, s, pat, math.random(-3, 4)))
  for i = 1, r1.n do line[#line + 1] = tostring(r1[i]) end
  local r2 = table.pack(pcall(string.gsub, s, pat, "<%0>", math.random(0, 3)))
  for i = 1, r2.n do line[#line + 1] = tostring(r2[i]) end
  local got = {}
  local ok = pcall(function()
    for a, b in s:gmatch(pat) do
      got[#got + 1] = tostring(a) .. "," .. tostring(b)
      if #got > 20 then break end
    end
  end)
  line[#line + 1] = tostring(ok) .. table.concat(got, ";")
  print(n, s, pat, table.concat(line, "|"))
end

local opts = {"b", "B", "h", "H", "i3", "I5", "j", "f", "d", "s1", "z", "x", "c3", "<", ">", "!4", "Xi4"}
local vals = {0, 1, -1, 100, 3, "ab", 2.5}
for n = 1, 600 do
  local f = {}
  for i = 1, math.random(1, 4) do f[#f + 1] = opts[math.random(#opts)] end
  local fmt = table.concat(f, " ")
  local args = {}
  for i = 1, 4 do args[i] = vals[math.random(#vals)] end
  local ok, packed = pcall(string.pack, fmt, args[1], args[2], args[3], args[4])
  if ok then
    local r = table.pack(pcall(string.unpack, fmt, packed))
    for i = 1, r.n do r[i] = tostring(r[i]) end
    print(n, fmt, #packed, table.concat(r, " ", 1, r.n))
  else
    print(n, fmt, packed)
  end
end
