-- string.pack, string.unpack, string.packsize.
local function hex(s) return (s:gsub(".", function(c) return string.format("%02x", c:byte()) end)) end
local function show(...) local t = table.pack(...) for i = 1, t.n do t[i] = tostring(t[i]) end print(table.concat(t, " ", 1, t.n)) end

local fmts = {
  {"<i4", 1}, {">i4", 1}, {"<i2", -2}, {"<I2", 65535}, {"b", -128}, {"B", 255}, {"<h", 300}, {">H", 300},
  {"<j", math.mininteger}, {"<J", -1}, {"<i8", 123456789}, {"<i16", -1}, {"<I16", 5}, {">i3", -3},
  {"<f", 1.5}, {">d", -2.25}, {"<n", 1 / 3}, {"z", "hello"}, {"s1", "abc"}, {"<s2", "xy"}, {"c5", "ab"},
  {"<i4 x i2", 7, 8}, {"!4 i1 i4", 1, 2}, {"!8 b d", 1, 2.0}, {"<! i1 Xi4 i2", 1, 2}, {"<i1 !2 Xi8 i1", 1, 2},
  {"= I4", 9}, {"< >i2", 1}, {"i", 5}, {"I", 6}, {"l", -9}, {"L", 9}, {"T", 10},
}
for _, c in ipairs(fmts) do
  local ok, packed = pcall(string.pack, table.unpack(c))
  if ok then
    show(c[1], hex(packed), #packed, string.unpack(c[1], packed))
  else
    show(c[1], "error", packed)
  end
end

local errs = {
  {"i17", 1}, {"i0", 1}, {"b", 128}, {"B", -1}, {"B", 256}, {"i2", 40000}, {"c", "x"}, {"c2", "xyz"},
  {"z", "a\0b"}, {"s1", string.rep("x", 256)}, {"q", 1}, {"!3 i4", 1}, {"X", 1}, {"Xc1", 1}, {"i4"}, {"i4", "x"},
  {"i4", 1.5}, {"d", "x"},
}
for _, c in ipairs(errs) do show(c[1], pcall(string.pack, table.unpack(c))) end

for _, f in ipairs({"i4", "!8 i1 i8", "c10", "<i2 i2 x", "d n f", "j J T", "!4 i2 Xi4"}) do show(f, string.packsize(f)) end
show(pcall(string.packsize, "s"))
show(pcall(string.packsize, "z"))
show(pcall(string.packsize, "c2147483647 c2"))

-- unpack with positions and errors
local data = string.pack("<i2 i2 z s1", 1, 2, "str", "len")
show(string.unpack("<i2", data, 3))
show(string.unpack("<i2 i2 z s1", data))
show(string.unpack("<i2", data, -#data))
show(pcall(string.unpack, "<i4", "abc"))
show(pcall(string.unpack, "z", "abc"))
show(pcall(string.unpack, "<i2", data, 100))
show(pcall(string.unpack, "s1", "\5ab"))
show(pcall(string.unpack, "<i9", string.rep("\255", 8) .. "\1"))
show(string.unpack("<i9", string.rep("\255", 9)))
show(string.unpack("<I9", string.rep("\255", 8) .. "\0"))
show(string.unpack("c0", ""))
show(string.unpack("<i3", "\255\255\127"), string.unpack("<i3", "\0\0\128"))

-- round trips
for _, v in ipairs({0, 1, -1, 127, -128, 32767, -32768, 2147483647, -2147483648, math.maxinteger, math.mininteger}) do
  assert(string.unpack("<j", string.pack("<j", v)) == v)
  assert(string.unpack(">j", string.pack(">j", v)) == v)
end
for _, v in ipairs({0.0, -0.0, 1.5, 1e300, -1e-300, math.huge, -math.huge}) do
  assert(string.unpack("<d", string.pack("<d", v)) == v)
end
print(string.unpack("<f", string.pack("<f", 1e300)), string.unpack("<f", string.pack("<f", 0.1)))
print("round trips ok")
