-- string.pack and string.unpack round trips, utf8 walks
local sum = 0
for i = 1, 400000 do
  local s = string.pack("<i4 d s1 z", i, i / 3, "abc", "zero")
  local a, b, c, d = string.unpack("<i4 d s1 z", s)
  sum = sum + a + #c + #d
end
local u = string.rep("héllo wörld €𝄞 ", 2000)
for r = 1, 40 do
  for _, c in utf8.codes(u) do sum = sum + c end
  sum = sum + utf8.len(u)
end
print(sum)
