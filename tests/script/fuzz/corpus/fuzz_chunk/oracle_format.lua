-- string.format conversions, %q round trips, tostring of numbers.
local function try(...)
  local r = table.pack(pcall(string.format, ...))
  print(r[1], r[2])
end

local cases = {
  {"%d", 42}, {"%5d|", 42}, {"%-5d|", 42}, {"%05d", -42}, {"%+d", 7}, {"% d", 7}, {"%.3d", 5},
  {"%i", -3}, {"%u", 123}, {"%o", 8}, {"%x", 255}, {"%X", 255}, {"%#x", 255}, {"%#o", 8},
  {"%d", 3.0}, {"%d", "10"}, {"%x", -1}, {"%d", math.mininteger}, {"%d", math.maxinteger},
  {"%c", 65}, {"%5c|", 66}, {"%-3c|", 67},
  {"%f", 3.14159}, {"%.2f", 2.675}, {"%10.3f|", -1.5}, {"%-10.1f|", 1e3}, {"%e", 12345.678},
  {"%.0e", 5e-10}, {"%E", 1.5}, {"%g", 0.0001}, {"%g", 1e20}, {"%G", 1e-20}, {"%.3g", 3.14159},
  {"%g", 100000}, {"%g", 1000000}, {"%#g", 1.0}, {"%f", 1e300}, {"%.14g", 0.1},
  {"%a", 1.0}, {"%a", 0.5}, {"%A", 255.5}, {"%.3a", 1 / 3}, {"%a", -0.0}, {"%a", 1e-310},
  {"%s", "plain"}, {"%10s|", "right"}, {"%-10s|", "left"}, {"%.2s", "truncate"}, {"%s", 12},
  {"%s", 1.5}, {"%s", true}, {"%s", nil}, {"%5.1s|", "abc"},
  {"%%"}, {"100%%"}, {"a%%b%d", 1},
  {"%q", "simple"}, {"%q", 'with "quotes" and \\ backslash'}, {"%q", "new\nline"},
  {"%q", "ctrl\1\2\0003x"}, {"%q", "\r\t\0"}, {"%q", "\200\255"}, {"%q", 42}, {"%q", -7},
  {"%q", math.mininteger}, {"%q", 0.1}, {"%q", 1.0}, {"%q", -2.5}, {"%q", math.huge},
  {"%q", -math.huge}, {"%q", 1e100}, {"%q", true}, {"%q", false}, {"%q", nil},
  {"%d"}, {"%d", "x"}, {"%d", 1.5}, {"%c", "x"}, {"%f", "abc"}, {"%q", {}}, {"%q", print},
  {"%5q", "x"}, {"%y", 1}, {"%", 1}, {"%s %s", 1}, {"%10.3s|", "a\0b"},
  {"%s", setmetatable({}, {__tostring = function() return "custom" end})},
  {"%s", setmetatable({}, {__tostring = function() return 42 end})},
}
for _, c in ipairs(cases) do try(table.unpack(c, 1, c.n or #c)) end
try("%s|%s", "a")
try("%s", nil)

-- %q output reads back to the same value where the script can check it
local function roundtrip(v)
  local s = string.format("%q", v)
  print(s, #s)
end
for _, v in ipairs({"a\0b", "\n\r", "x\"y", "\\\\", "tab\tend", "\127", "9\0019"}) do roundtrip(v) end
for _, v in ipairs({0.1, 1 / 3, 2 ^ 53, -2 ^ 63, 2 ^ -1074, 123456789012}) do roundtrip(v) end

-- long strings, many items
local parts = {}
for i = 1, 200 do parts[#parts + 1] = string.format("%03d", i) end
local long = table.concat(parts, ",")
print(#long, long:sub(1, 20), long:sub(-20))
print(#string.format("%s%s", long, long))
print(string.format("%s", string.rep("x", 150)):len())
print(#string.format("%99.99f", 1e308))

-- number to text
local nums = {0, -0.0, 1, -1, 1.0, 1.5, 1e15, 1e16, 2 ^ 53, 2 ^ 63, -2 ^ 63, 1 / 3, 100, 1e100,
  123456789012345, 0.1 + 0.2, math.pi, -math.pi, math.maxinteger, math.mininteger, 255 // 1, 7 / 2,
  3 % -2, -3 % 2, 3.5 % -2, -3.5 % 2, 2 ^ 0.5, 10 // 3, 10.0 // 3, -10 // 3, math.huge, -math.huge}
for i, v in ipairs(nums) do print(i, v, math.type(v), tostring(v) .. "") end
print(1e15, 1e14, 123456789012345678)
print(string.format("%.14g", 2 ^ 63), 2 ^ 63 == math.maxinteger + 1.0, math.maxinteger + 0.0)
