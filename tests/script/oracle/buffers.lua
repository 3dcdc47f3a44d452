-- String buffers whose box is closed near the end of the stack (the close may
-- move the stack under the function that finishes the buffer).
print(pcall(type), pcall(type), pcall(type), pcall(type, ("1"):rep(10000)))
local a1, a2, a3, a4 = 1, 2, 3, 4; local s = string.format("%s", string.rep("x", 1500)); print(#s)
-- boxes closed at every distance from the end of the stack
local function deep(n, ...)
  if n == 0 then return #string.format("%s", string.rep("x", 1500)) + select("#", ...) end
  return (deep(n - 1, n, ...))
end
local sum = 0
for n = 1, 40 do sum = sum + deep(n) end
print(sum)
local acc = 0
for n = 1, 60 do
  local t = {}
  for i = 1, n do t[i] = i end
  acc = acc + select("#", pcall(string.rep, "ab", 800, table.unpack(t, 1, 0)))
  local r = table.pack(pcall(type, ("1"):rep(2000 + n)), table.unpack(t))
  acc = acc + r.n
end
print(acc)
