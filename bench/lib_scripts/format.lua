-- string.format with mixed conversions, tostring and concatenation
local acc = 0
for i = 1, 200000 do
  local s = string.format("%d:%5.2f|%x|%s|%q", i, i / 7, i, "item", i % 3 == 0 and "q\n" or i)
  acc = acc + #s + #tostring(i * 0.5)
end
print(acc)
