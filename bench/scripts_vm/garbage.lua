-- allocation-heavy code: short-lived tables and strings
local keep
for i = 1, 600000 do
  local t = {i, i + 1, name = "n"}
  if i % 100000 == 0 then keep = t end
end
print(keep[1])
local list = nil
for i = 1, 500000 do list = {next = list, v = i} end
local s = 0
while list do s = s + list.v; list = list.next end
print(s)
local str
for i = 1, 300000 do str = "item" .. i end
print(str)
