-- allocation-heavy code: short-lived tables and strings (the lists are built
-- in rounds, so that what is alive at once fits a kernel process's 32 MiB)
local keep
for i = 1, 600000 do
  local t = {i, i + 1, name = "n"}
  if i % 100000 == 0 then keep = t end
end
print(keep[1])
local s = 0
for round = 1, 5 do
  local list = nil
  for i = 1, 100000 do list = {next = list, v = i + round} end
  while list do s = s + list.v; list = list.next end
end
print(s)
local str
for i = 1, 300000 do str = "item" .. i end
print(str)
