-- a lexer: tokens of a generated program text, counted by kind
local byte, sub, find = string.byte, string.sub, string.find

local keywords = {}
for w in ("and break do else elseif end false for function if in local nil not or repeat return then true until while"):gmatch("%a+") do
  keywords[w] = true
end

local function gen(n)
  local parts, seed = {}, 42
  local function r(m) seed = (seed * 16807) % 2147483647 return seed % m end
  local names = {"alpha", "beta", "gamma", "x", "y", "count", "total", "value_1", "k"}
  local ops = {"+", "-", "*", "/", "==", "~=", "<=", ">=", "<", ">", "..", "="}
  for i = 1, n do
    local k = r(10)
    if k < 3 then parts[#parts + 1] = "local " .. names[r(#names) + 1] .. " = " .. r(100000) .. "\n"
    elseif k < 5 then parts[#parts + 1] = "if " .. names[r(#names) + 1] .. " " .. ops[r(#ops) + 1] .. " " .. r(50) .. ".5 then\n"
    elseif k < 6 then parts[#parts + 1] = "  print(\"text " .. i .. " with \\\"quotes\\\"\")\n"
    elseif k < 7 then parts[#parts + 1] = "-- a comment line " .. i .. "\n"
    elseif k < 8 then parts[#parts + 1] = "end\n"
    else parts[#parts + 1] = "  " .. names[r(#names) + 1] .. " = " .. names[r(#names) + 1] .. " " .. ops[r(#ops - 1) + 1] .. " (" .. r(999) .. ")\n" end
  end
  return table.concat(parts)
end

local function lex(s)
  local counts = {name = 0, keyword = 0, number = 0, string = 0, op = 0, comment = 0}
  local i, n = 1, #s
  local hash = 0
  while i <= n do
    local c = byte(s, i)
    if c == 32 or c == 10 or c == 9 then
      i = i + 1
    elseif (c >= 97 and c <= 122) or (c >= 65 and c <= 90) or c == 95 then
      local j = i + 1
      c = byte(s, j)
      while c and ((c >= 97 and c <= 122) or (c >= 65 and c <= 90) or c == 95 or (c >= 48 and c <= 57)) do
        j = j + 1; c = byte(s, j)
      end
      local w = sub(s, i, j - 1)
      if keywords[w] then counts.keyword = counts.keyword + 1 else counts.name = counts.name + 1 end
      hash = (hash * 31 + #w) % 1000003
      i = j
    elseif c >= 48 and c <= 57 then
      local _, e = find(s, "^%d+%.?%d*", i)
      counts.number = counts.number + 1
      hash = (hash + tonumber(sub(s, i, e)) * 2) % 1000003
      i = e + 1
    elseif c == 34 then
      local j = i + 1
      while true do
        local d = byte(s, j)
        if d == 92 then j = j + 2
        elseif d == 34 then break
        else j = j + 1 end
      end
      counts.string = counts.string + 1
      hash = (hash + j - i) % 1000003
      i = j + 1
    elseif c == 45 and byte(s, i + 1) == 45 then
      local e = find(s, "\n", i, true) or n
      counts.comment = counts.comment + 1
      i = e + 1
    else
      local two = sub(s, i, i + 1)
      if two == "==" or two == "~=" or two == "<=" or two == ">=" or two == ".." then i = i + 2 else i = i + 1 end
      counts.op = counts.op + 1
    end
  end
  return counts, hash
end

local src = gen(20000)
local tot = {}
local h = 0
for r = 1, 6 do
  local c, hh = lex(src)
  h = (h + hh) % 1000003
  tot = c
end
print(string.format("%d %d %d %d %d %d %d %d", #src, tot.name, tot.keyword, tot.number, tot.string, tot.op, tot.comment, h))
