-- array and hash tables; each part in a block of its own, so that its data
-- is garbage before the next part starts (a kernel process has 32 MiB)
do
  local t = {}
  for i = 1, 1000000 do t[i] = i * 2 end
  local s = 0
  for r = 1, 10 do for i = 1, #t do s = s + t[i] end end
  print(s)
end
do
  local h = {}
  for i = 1, 200000 do h["k" .. (i % 50000)] = i end
  local c = 0
  for k, v in pairs(h) do c = c + v end
  print(c)
end
local acc = 0
for r = 1, 2 do
  local p = {}
  for i = 1, 150000 do p[#p + 1] = {x = i, y = -i * r} end
  for _, q in ipairs(p) do acc = acc + q.x + q.y end
end
print(acc)
