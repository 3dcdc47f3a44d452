-- Closures, upvalues, varargs, recursion, multiple results.
local function counter()
  local n = 0
  return function() n = n + 1 return n end, function() return n end
end
local inc, get = counter()
inc() inc()
local inc2 = counter()
inc2()
print(get(), inc(), inc2())

-- closures in loops capture a fresh variable per iteration
local fs = {}
for i = 1, 3 do fs[i] = function() return i end end
local j = 0
while j < 3 do j = j + 1 local k = j fs[#fs + 1] = function() return k * 10 end end
local out = {}
for _, f in ipairs(fs) do out[#out + 1] = f() end
print(table.concat(out, ","))

-- shared upvalues between sibling closures
local function pair()
  local v = "a"
  local function set(x) v = x end
  local function read() return v end
  return set, read
end
local set, read = pair()
set("b")
print(read())

-- deep nesting of upvalues
local function l1()
  local a = 1
  return function()
    local b = 2
    return function()
      local c = 3
      return function() a = a + 1 return a + b + c end
    end
  end
end
local f = l1()()()
print(f(), f())

-- varargs
local function va(...)
  local a, b = ...
  return select('#', ...), a, b, select(2, ...)
end
print(va())
print(va(1))
print(va(1, nil, 3))
print(select(-1, 1, 2, 3), select(-2, 1, 2, 3))
print(pcall(select, 0, 1))
print(pcall(select, -5, 1))
print(select('#', nil, nil), select(5, 1, 2))
local function pass(...) return ... end
print(pass(1, 2, 3), pass(), (pass(4, 5)))
local t = {pass(1, 2), pass(3, 4)}
print(#t, t[1], t[2], t[3])
local packed = table.pack(pass(nil, nil))
print(packed.n, packed[1])
print(table.unpack({1, 2, 3}, 2), table.unpack({1, 2, 3}, -1, 1))

-- recursion and tail calls
local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
print(fib(20))
local function loop(n, acc) if n == 0 then return acc end return loop(n - 1, acc + n) end
print(loop(100000, 0))
local function even(n) if n == 0 then return true end return odd(n - 1) end
function odd(n) if n == 0 then return false end return even(n - 1) end
print(even(1001), pcall(even, 10))

-- methods and self
local obj = {n = 5}
function obj:add(x) self.n = self.n + x return self end
print(obj:add(1):add(2).n)

-- functions as table keys and values
local reg = {}
local function key() end
reg[key] = "fn"
reg[1.0] = "one"
reg[2 ^ 53] = "big"
print(reg[key], reg[1], reg[2 ^ 53], math.type(next({[1.0] = true})))

-- string methods via closures
local function joiner(sep)
  return function(...)
    local parts = table.pack(...)
    for i = 1, parts.n do parts[i] = tostring(parts[i]) end
    return table.concat(parts, sep, 1, parts.n)
  end
end
print(joiner("-")(1, nil, "x", 2.5))

-- integer/float keys normalise
local norm = {}
norm[3] = "int"
norm[3.0] = "float"
print(norm[3], #norm)

-- library functions in tail position: their results as a call gives them
do
local function f(x) return math.floor(x) end
local function g(x) return math.sqrt(x) end
local function h(s, i) return s:byte(i) end
local function k(t) return setmetatable(t, {}) end
local function m(...) return select("#", ...) end
local out = {}
for _, v in ipairs({1.5, -2.5, 7, 1e300}) do out[#out+1] = tostring(f(v)) .. "," .. tostring(g(v)) end
out[#out+1] = tostring(h("abc", 2)) .. tostring((h("abc", 9))) .. tostring(select("#", h("abc", 9)))
out[#out+1] = type(k({})) .. m(1, 2, 3) .. select("#", f(2.5))
local a, b = f(3.5) out[#out+1] = tostring(a) .. tostring(b)
out[#out+1] = tostring(pcall(f, "x"))
print(table.concat(out, " "))
end

-- fixed-count returns into callers wanting fewer, as many, more or all
local function three() return 1, 2, 3 end
local function vthree(...) local n = select("#", ...) return n, ..., "end" end
local a0 = three()
local b1, b2 = three()
local c1, c2, c3, c4, c5 = three()
print(a0, b1, b2, c1, c2, c3, c4, c5, select("#", three()))
local d1, d2, d3, d4 = vthree("x", nil)
print(d1, d2, d3, d4, select("#", vthree()), select("#", vthree(1, 2, 3)))
print(pcall(three), (pcall(vthree, "y")))
local packed = {three(), three()}
print(#packed, packed[1], packed[2], packed[4])
