-- Metatables and metamethods.
local log = {}
local function note(s) log[#log + 1] = s end

local V = {}
V.__index = V
local function vec(x, y) return setmetatable({x = x, y = y}, V) end
V.__add = function(a, b) return vec(a.x + b.x, a.y + b.y) end
V.__sub = function(a, b) return vec(a.x - b.x, a.y - b.y) end
V.__mul = function(a, b)
  if type(a) == "number" then return vec(a * b.x, a * b.y) end
  if type(b) == "number" then return vec(a.x * b, a.y * b) end
  return a.x * b.x + a.y * b.y
end
V.__div = function(a, b) return vec(a.x / b, a.y / b) end
V.__mod = function(a, b) return vec(a.x % b, a.y % b) end
V.__pow = function(a, b) return vec(a.x ^ b, a.y ^ b) end
V.__unm = function(a) return vec(-a.x, -a.y) end
V.__idiv = function(a, b) return vec(a.x // b, a.y // b) end
V.__band = function(a, b) return "band" end
V.__bor = function(a, b) return "bor" end
V.__bxor = function(a, b) return "bxor" end
V.__shl = function(a, b) return "shl" end
V.__shr = function(a, b) return "shr" end
V.__bnot = function(a) return "bnot" end
V.__eq = function(a, b) note("eq") return a.x == b.x and a.y == b.y end
V.__lt = function(a, b) return a.x < b.x end
V.__le = function(a, b) return a.x <= b.x end
V.__len = function(a) return 2 end
V.__concat = function(a, b)
  local sa = type(a) == "table" and ("(" .. a.x .. "," .. a.y .. ")") or tostring(a)
  local sb = type(b) == "table" and ("(" .. b.x .. "," .. b.y .. ")") or tostring(b)
  return sa .. sb
end
V.__call = function(self, k) return self[k] end
V.__tostring = function(a) return "vec(" .. a.x .. "," .. a.y .. ")" end
V.__name = "Vector"
function V:norm2() return self.x * self.x + self.y * self.y end

local a, b = vec(1, 2), vec(3, 4)
print(tostring(a + b), tostring(a - b), a * b, tostring(2 * a), tostring(a * 3), tostring(b / 2))
print(tostring(b % 2), tostring(a ^ 2), tostring(-a), tostring(b // 2))
print(a & 1, 1 | a, a ~ a, a << 1, a >> 1, ~a)
print(a == b, a == vec(1, 2), a ~= vec(1, 2), rawequal(a, vec(1, 2)), a < b, a <= b, a > b, a >= b)
print(#a, a .. b, a .. "!", "?" .. a, 1 .. a, a("x"), a:norm2())
print(table.concat(log, ","))

-- __index chains, functions, rawget
local base = {greet = function() return "hi" end, v = 1}
local mid = setmetatable({w = 2}, {__index = base})
local top = setmetatable({}, {__index = mid})
print(top.greet(), top.v, top.w, top.none, rawget(top, "v"))
local calc = setmetatable({}, {__index = function(t, k) return k .. "!" end})
print(calc.foo, calc[1], rawget(calc, "foo"))

-- __newindex
local store = {}
local proxy = setmetatable({}, {__newindex = function(t, k, v) rawset(store, k, v * 10) end,
                                __index = store})
proxy.a = 1
proxy.b = 2
print(proxy.a, proxy.b, rawget(proxy, "a"), store.a)
local redirect = setmetatable({}, {__newindex = store})
redirect.c = 3
print(rawget(redirect, "c"), store.c)
local existing = setmetatable({k = 1}, {__newindex = function() error("not called") end})
existing.k = 2
print(existing.k)

-- __len and # with border
print(#setmetatable({}, {__len = function() return 42 end}), #{1, 2, 3}, #"abc")

-- __eq only for tables of the same kinds, and never for different types
local e1 = setmetatable({}, {__eq = function() return true end})
local e2 = setmetatable({}, {__eq = function() return true end})
print(e1 == e2, e1 == {}, e1 == 1, e1 ~= e2)

-- __lt with mixed operands
local cmp = setmetatable({}, {__lt = function(x, y) return true end})
print(pcall(function() return cmp < cmp, cmp > 1, 1 < cmp end))

-- __concat with numbers
local cc = setmetatable({}, {__concat = function(x, y)
  return (type(x) == "table" and "T" or tostring(x)) .. "+" .. (type(y) == "table" and "T" or tostring(y)) end})
print(cc .. 1, 1 .. cc, "a" .. "b" .. cc, cc .. cc)

-- __call with extra arguments and varargs
local callee = setmetatable({}, {__call = function(self, ...) return select('#', ...), ... end})
print(callee(1, nil, 3))
print(pcall(function() local x = {} x() end))
print(pcall(function() local t = {} t.field.sub = 1 end))

-- __metatable protection
local prot = setmetatable({}, {__metatable = "locked"})
print(getmetatable(prot), pcall(setmetatable, prot, {}))
print(getmetatable("abc").__index == string, ("x"):rep(3))

-- __tostring and __name
local named = setmetatable({}, {__name = "MyType"})
print((tostring(named):gsub("0x%x+", "ADDR"):gsub(": [%x]+$", ": ADDR")))
print(pcall(string.rep, named))
print(pcall(function() return #named end))
print(tostring(setmetatable({}, {__tostring = function() return "custom!" end})))
print(pcall(tostring, setmetatable({}, {__tostring = function() return {} end})))

-- __pairs
local pt = setmetatable({}, {__pairs = function(t)
  local i = 0
  return function() i = i + 1 if i <= 3 then return i, i * i end end, t, nil
end})
for k, v in pairs(pt) do print("pairs", k, v) end

-- __index on strings through the string table
print(("abc"):upper(), ("%d"):format(5), #("x"):rep(10))

-- __close and __gc presence do not disturb normal use
local closed = {}
do
  local x <close> = setmetatable({}, {__close = function(o, e) closed[#closed + 1] = "x:" .. tostring(e) end})
  local y <close> = setmetatable({}, {__close = function(o, e) closed[#closed + 1] = "y:" .. tostring(e) end})
end
print(table.concat(closed, " "))

-- inheritance with methods and super calls
local Animal = {}
Animal.__index = Animal
function Animal.new(name) return setmetatable({name = name}, Animal) end
function Animal:speak() return self.name .. " makes a sound" end
local Dog = setmetatable({}, {__index = Animal})
Dog.__index = Dog
function Dog.new(name) local d = Animal.new(name) return setmetatable(d, Dog) end
function Dog:speak() return Animal.speak(self) .. " (woof)" end
print(Dog.new("rex"):speak(), Animal.new("cat"):speak())
print(getmetatable(Dog.new("a")) == Dog, rawequal(Dog, Animal))

-- Method lookup through __index: one level, two levels (the method only in
-- the grandparent), a method shadowed in the object, __index a function,
-- a metatable without __index, a missing method, a long method name, and
-- a metatable whose __index changes between calls.
local Base = {}
Base.__index = Base
function Base:who() return "base " .. tostring(self.n) end
function Base:only_in_base() return "deep " .. tostring(self.n) end
local Mid = setmetatable({}, Base)
Mid.__index = Mid
function Mid:who() return "mid " .. tostring(self.n) end
local o = setmetatable({n = 1}, Mid)
print(o:who(), o:only_in_base())
o.who = function(self) return "own " .. self.n end
print(o:who())
local f = setmetatable({n = 2}, {__index = function(t, k) return function(self) return k .. self.n end end})
print(f:anything(), f:other())
print(pcall(function() return setmetatable({}, {}):nope() end))
print(pcall(function() return o:missing_everywhere() end))
local long = "a_method_name_that_is_longer_than_forty_characters_x"
Base[long] = function(self) return "long " .. self.n end
print(o[long](o), pcall(function() return o:a_method_name_that_is_longer_than_forty_characters_x() end))
local mt = {__index = {m = function() return "first" end}}
local p = setmetatable({}, mt)
local seen = {}
for i = 1, 3 do
  seen[#seen + 1] = p:m()
  mt.__index = {m = function() return "then " .. i end}
end
print(table.concat(seen, ","))

-- class chains of every depth: fields, methods, absent keys, a function or a
-- non-table at the end, a loop, and an __index changed or removed between uses
do
  local function chain(depth, last)
    local root = last or {}
    root.v, root.m = "root", function(self) return "m@" .. depth end
    local cls = root
    for i = 1, depth do
      cls.__index = cls
      cls = setmetatable({["own" .. i] = i}, cls)
    end
    return cls
  end
  local out = {}
  for depth = 0, 9 do
    local o = setmetatable({}, {__index = chain(depth)})
    out[#out + 1] = tostring(o.v) .. ":" .. o:m() .. ":" .. tostring(o.absent) .. ":" .. tostring(o.own1)
  end
  print(table.concat(out, " "))
  local fnroot = setmetatable({}, {__index = function(t, k) return "fn." .. k end})
  for depth = 1, 8 do
    local o = setmetatable({}, {__index = chain(depth, setmetatable({}, getmetatable(fnroot)))})
    out[depth] = o.missing .. "/" .. o.v
  end
  print(table.concat(out, " ", 1, 8))
  local strend = chain(7, setmetatable({}, {__index = "text"}))
  print(strend.len == string.len, strend:m())
  local loop = {}
  loop.__index = loop
  setmetatable(loop, loop)
  print(pcall(function() return setmetatable({}, loop).x end))
  print(pcall(function() local o = setmetatable({}, loop) return o:x() end))
  local base = {f = function() return "base" end}
  local mid = setmetatable({}, {__index = base})
  local o = setmetatable({}, {__index = mid})
  local got = {}
  for i = 1, 4 do
    got[#got + 1] = o.f and o.f() or "none"
    if i == 1 then base.f = function() return "changed" end
    elseif i == 2 then getmetatable(mid).__index = nil
    else getmetatable(mid).__index = {f = function() return "again" end} end
  end
  print(table.concat(got, ","))
  local numidx = setmetatable({}, {__index = setmetatable({}, {__index = 5})})
  print(pcall(function() return numidx.k end))
end

-- equality of every pair of values of many kinds: numbers of both kinds, NaN,
-- short and long strings, tables with and without __eq, functions
do
  local a, b = {}, {}
  local mt = {__eq = function(x, y) return true end}
  local c, d = setmetatable({}, mt), setmetatable({}, mt)
  local e = setmetatable({}, {})
  local big1, big2 = string.rep("x", 50), string.rep("x", 49) .. "x"
  local vals = {1, 1.0, 2, -0.0, 0, 0.0, (math.huge - math.huge) ~= (math.huge - math.huge), "a", "a" .. "", big1, big2, true, false, a, b, c, d, e, print, math.sin, 2^53, 2^63, math.mininteger}
  local n = 0
  local out = {}
  for i = 1, #vals do
    for j = 1, #vals do
      local x, y = vals[i], vals[j]
      if x == y then n = n + 1; out[#out + 1] = i .. "=" .. j end
    end
  end
  local nan = math.huge - math.huge
  print(n, nan == nan, nil == nil, nil == false, a == a, c == d, c == e, e == c, table.concat(out, " "))
end

-- equality with constants of every kind (numbers of both kinds, short and
-- long strings, nil and booleans), length and absent keys with and without
-- their metamethods
do
  local long = string.rep("y", 45)
  local vals = {1, 1.0, 2^53, 9007199254740993, -0.0, 0, "a", long, string.rep("y", 44) .. "y", true, false, {}, print}
  local out = {}
  for i = 1, #vals do
    local v = vals[i]
    out[#out + 1] = (v == 1 and "1" or "-") .. (v == 1.0 and "f" or "-") .. (v == 9007199254740992 and "b" or "-")
      .. (v == 2^53 and "B" or "-") .. (v == 0 and "0" or "-") .. (v == -0.0 and "z" or "-") .. (v == "a" and "a" or "-")
      .. (v == "yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy" and "L" or "-") .. (v == nil and "n" or "-")
      .. (v == true and "t" or "-") .. (v == false and "F" or "-") .. (v ~= 1 and "~" or "=")
  end
  print(table.concat(out, " "))
  local lens = setmetatable({1, 2, 3}, {__len = function() return 42 end, __index = function(t, k) return k end})
  local plain, deep = {1, 2, nil, 4}, setmetatable({}, {__index = setmetatable({}, {__index = {x = 7, [3] = 9}})})
  _G.defined_here = 5
  print(#lens, #plain, #"abc", #long, lens[10], lens.q, plain[10], plain.q, plain[0], plain[-1], deep.x, deep[3], deep.y,
        deep[4], defined_here, not_defined_anywhere, rawlen(lens), rawget(deep, "x"))
  print(pcall(function() return #5 end))
  print(pcall(function() local z; return z[1] end))
end
