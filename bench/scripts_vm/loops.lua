-- integer loops and arithmetic
local s = 0
for i = 1, 30000000 do
  s = s + (i & 7) * 3 - (i >> 2)
end
print(s)
local n, x = 0, 0
while n < 5000000 do n = n + 1; if n % 3 == 0 then x = x + 1 end end
print(x)
