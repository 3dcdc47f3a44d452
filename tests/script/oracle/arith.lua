-- Integer and float arithmetic, conversions, bitwise operators, math.
local function p(...) print(...) end

p(1 + 2, 1 + 2.0, 7 - 10, 3 * 4, 3 * 4.0, 2 ^ 10, 7 / 2, 8 / 2, 7 // 2, -7 // 2, 7.5 // 2)
p(7 % 3, -7 % 3, 7 % -3, -7 % -3, 7.5 % 2, -7.5 % 2, 5 % 3.0, 1e308 * 10 == math.huge)
p(math.maxinteger + 1 == math.mininteger, math.mininteger - 1 == math.maxinteger, math.maxinteger * 2)
p(math.mininteger // -1, math.mininteger % -1, -math.mininteger)
p(3 | 5, 3 & 5, 3 ~ 5, ~0, 1 << 62, 1 << 63, 1 << 64, -1 >> 1, -1 >> 63, 2 >> -1, 1 << -1)
p(3.0 | 0, pcall(function() return "3" | 0 end))
p(pcall(function() return 1.5 | 0 end))
p(pcall(function() return "1.5" | 0 end))
p(pcall(function() return {} | 0 end))
p("10" + 5, "10" * "2", "3.5" + 0, " 0x10 " + 0, "1e2" + 0, -"7", 10 .. 20, 1.5 .. "")
p(pcall(function() return "abc" + 1 end))
p(pcall(function() return {} + 1 end))
p(pcall(function() local t = {} return t.x + 1 end))
p(pcall(function() return #5 end))
p(pcall(function() return -{} end))
p(1 == 1.0, "1" == 1, 0.1 + 0.2 == 0.3, math.maxinteger + 0.0 == math.maxinteger, 2 ^ 53 == 2 ^ 53 + 1)
p(1 < 2, 1 < 1.5, -1 > -2, "a" < "b", "abc" < "abd", "Z" < "a", "" < "a", "10" < "9")
p(pcall(function() return 1 < "2" end))
p(pcall(function() return {} < {} end))
p(pcall(function() return {} < 1 end))
p(math.maxinteger < math.huge, math.mininteger > -math.huge, 2 ^ 63 > math.maxinteger, -2 ^ 63 == math.mininteger)
p(math.maxinteger + 0.0 < math.maxinteger, 9007199254740993 < 9007199254740992.0, 2 ^ 53 < 2 ^ 53 + 1)
p(math.maxinteger < 2 ^ 63, math.mininteger <= -2 ^ 63, 1 < 1.5, -1 > -1.5, math.mininteger < -2 ^ 63)

-- conversions
p(tonumber("10"), tonumber("0x1A"), tonumber("1e1"), tonumber("  5  "), tonumber("5 5"), tonumber(""))
p(tonumber("10", 2), tonumber("ff", 16), tonumber("zz", 36), tonumber("8", 8), tonumber(" -7 ", 10))
p(tonumber("1.5"), tonumber(".5"), tonumber("5."), tonumber("0x.8"), tonumber("0x1p4"), tonumber("1e+"))
p(tonumber(nil), tonumber(true), tonumber({}), tonumber("9223372036854775807"), tonumber("9223372036854775808"))
p(tonumber("0x7fffffffffffffff"), tonumber("0xffffffffffffffff"), tonumber("0x10000000000000000"))
p(pcall(tonumber))
p(pcall(tonumber, "10", 1))
p(pcall(tonumber, "10", 37))
p(pcall(tonumber, 10, 16))
p(math.tointeger(3.0), math.tointeger(3.5), math.tointeger(2 ^ 63), math.tointeger(7))
p(math.type(1), math.type(1.0), math.type("1"), pcall(math.type))
p(-3 % math.huge, 3 % -math.huge)

-- math functions
p(math.abs(-3), math.abs(-3.5), math.abs(math.mininteger), math.floor(3.7), math.floor(-3.7), math.ceil(3.2), math.ceil(-3.2))
p(math.floor(2 ^ 70), math.ceil(-2 ^ 70), math.floor(5), math.max(1, 5, 3), math.min(1.5, -2, 3), math.max(2, 2.0))
p(math.fmod(7, 3), math.fmod(-7, 3), math.fmod(7, -3), math.fmod(7.5, 2), math.fmod(-7.5, 2), math.fmod(math.mininteger, 3))
p(math.modf(3.5), math.modf(-2.5), math.modf(5), math.modf(-0.0))
p(math.sqrt(16), math.sqrt(2), math.exp(0), math.log(1), math.log(8, 2), math.log(100, 10), math.log(27, 3))
p(math.sin(0), math.cos(0), math.tan(0), math.asin(1), math.acos(1), math.atan(1), math.atan(1, -1), math.atan(0, -1))
p(math.deg(math.pi), math.rad(180), math.pi, math.huge, -math.huge, math.maxinteger, math.mininteger)
p(math.ult(1, 2), math.ult(-1, 2), math.ult(2, -1))
p(pcall(math.floor, "x"))
p(pcall(math.max))
p(pcall(math.abs))
p(pcall(math.ult, 1.5, 2))

-- random with a fixed seed
print(math.randomseed(42))
print(math.randomseed(123, 456))
math.randomseed(7)
local r = {}
for i = 1, 5 do r[#r + 1] = math.random(1, 100) end
for i = 1, 3 do r[#r + 1] = math.random(10) end
r[#r + 1] = math.random(0)
r[#r + 1] = math.random(-5, 5)
r[#r + 1] = math.random(math.mininteger, math.maxinteger)
r[#r + 1] = string.format("%.17g", math.random())
print(table.concat(r, " "))
p(pcall(math.random, 2, 1))
p(pcall(math.random, 1, 2, 3))
p(pcall(math.random, 1.5))
for i = 1, 200 do
  local v = math.random(3, 5)
  assert(v >= 3 and v <= 5)
  local f = math.random()
  assert(f >= 0 and f < 1)
end
print("random ranges ok")

-- integer for loops and float loops
local acc = {}
for i = 1, 3 do acc[#acc + 1] = i end
for i = 3, 1, -1 do acc[#acc + 1] = i end
for i = 1, 2, 0.5 do acc[#acc + 1] = i end
for i = math.maxinteger - 2, math.maxinteger do acc[#acc + 1] = i - math.maxinteger end
for i = 1, 0 do acc[#acc + 1] = "never" end
print(table.concat(acc, ","))
p(pcall(function() for i = 1, 10, 0 do end end))
p(pcall(function() for i = "a", 2 do end end))

-- float modulo: the result takes the divisor's sign (folded and at run time)
print(-4 % -5.0, -5.5 % -2, -1e-300 % -1, -1 % -math.huge, 4 % -5.0, -4 % 5.0)
local fm = {{-4, -5.0}, {-5.5, -2}, {-1e-300, -1}, {-1, -math.huge}, {5.5, -2}, {-5.5, 2},
            {3, -math.huge}, {-3, math.huge}, {-0.0, -1}, {6.0, -3}, {-6.0, -3}, {-7.25, -0.5}}
for _, c in ipairs(fm) do acc = {} acc[1] = c[1] % c[2] acc[2] = math.fmod(c[1], c[2]) print(acc[1], acc[2]) end

-- integer loops at the ends of the range, empty and single-step loops, a float limit
do local t = {}
for i = 1, 3 do t[#t+1] = i end
for i = 3, 1 do t[#t+1] = "x" end
for i = math.maxinteger - 2, math.maxinteger do t[#t+1] = i end
for i = math.mininteger, math.mininteger + 2 do t[#t+1] = i end
for i = 5, 5 do t[#t+1] = i end
for i = 1, 0 do t[#t+1] = "y" end
for i = 1, 3.5 do t[#t+1] = i end
for i = 1, 2, 1 do local j = i; i = 10; t[#t+1] = j + i end
local n = 0 for i = -3, 3 do n = n + i end t[#t+1] = n
print(table.concat(t, " "), #(string.rep("z", 100))) end

-- floor, sqrt, abs and byte with every kind of argument, called for one result and otherwise
do
local out = {}
local vals = {3, -3, 3.7, -3.7, 0.5, -0.0, 1e300, -1e300, 2^63, -2^63, math.huge, -math.huge, math.maxinteger, math.mininteger, "4.5", "x", nil, true}
for i = 1, 18 do
  local v = vals[i]
  out[#out+1] = tostring(select(2, pcall(math.floor, v))) .. "|" .. tostring(select(2, pcall(math.sqrt, v))) .. "|" .. tostring(select(2, pcall(math.abs, v)))
  local ok, r = pcall(function() return math.floor(v), math.abs(v) end) out[#out+1] = tostring(r)
  if type(v) == "number" then local f = math.floor(v) out[#out+1] = math.type(f) .. tostring(f) .. math.type(math.abs(v)) .. tostring(math.sqrt(v)) end
end
out[#out+1] = math.floor(2.5, "extra") .. math.abs(-2, 1)
local s, long = "hello", string.rep("ab", 30)
for _, p in ipairs({1, 5, 6, 0, -1, -5, -6, 2}) do out[#out+1] = tostring((string.byte(s, p))) .. "," .. tostring((s:byte(p))) .. "," .. tostring((long:byte(p))) end
out[#out+1] = s:byte() .. "," .. select("#", s:byte(10)) .. "," .. tostring(("x"):byte(1.0)) .. "," .. tostring(s:byte("2")) .. "," .. table.concat({s:byte(1, 3)}, ":")
out[#out+1] = tostring(pcall(string.byte, 5, 1)) .. tostring(pcall(string.byte, {}, 1))
print(table.concat(out, " "))
end
