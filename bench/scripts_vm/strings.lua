-- string building and library calls
local parts = {}
for i = 1, 200000 do parts[#parts + 1] = tostring(i) .. "," end
local s = table.concat(parts)
print(#s)
local n = 0
for w in s:gmatch("%d+") do n = n + #w end
print(n)
local u = 0
for i = 1, 200000 do
  local x = string.format("%d:%s", i, "abc")
  u = u + #x:upper() + (x:find(":", 1, true) or 0)
end
print(u)
local r = ""
for i = 1, 20000 do r = r .. "x" end
print(#r, s:sub(1, 20), s:byte(5))
