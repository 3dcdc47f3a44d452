-- table.insert/remove at both ends, concat, unpack, pack
local t = {}
local sum = 0
for r = 1, 1000 do
  for i = 1, 200 do table.insert(t, i) end
  for i = 1, 50 do table.insert(t, 1, i) end
  sum = sum + #table.concat(t, ",")
  for i = 1, 50 do sum = sum + table.remove(t, 1) end
  while #t > 0 do sum = sum + table.remove(t) end
  local p = table.pack(table.unpack({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}))
  sum = sum + p.n
end
print(sum)
