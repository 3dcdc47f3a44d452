-- array and hash tables
local t = {}
for i = 1, 2000000 do t[i] = i * 2 end
local s = 0
for r = 1, 5 do for i = 1, #t do s = s + t[i] end end
print(s)
local h = {}
for i = 1, 200000 do h["k" .. (i % 50000)] = i end
local c = 0
for k, v in pairs(h) do c = c + v end
print(c)
local p = {}
for i = 1, 300000 do p[#p + 1] = {x = i, y = -i} end
local acc = 0
for _, q in ipairs(p) do acc = acc + q.x + q.y end
print(acc)
