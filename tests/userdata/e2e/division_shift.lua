-- Division, modulo and shift operators on long typed arrays of every integer
-- type (and f64 modulo), checked element by element against the same rules
-- written with the script's own integer operators.
-- expect: e2e ud division/shift: ok
math.randomseed(27)
local N = 1037 -- whole vectors and a tail
local bits = {u8 = 8, i16 = 16, i32 = 32, i64 = 64}
local lim = {u8 = 255, i16 = 32767, i32 = 2147483647, i64 = 140737488355327}

local function cut(t, v)
  if t == "u8" then return v & 0xff end
  if t == "i16" then return ((v + 0x8000) & 0xffff) - 0x8000 end
  if t == "i32" then return ((v + 0x80000000) & 0xffffffff) - 0x80000000 end
  return v
end

local function sar(x, c) if x >= 0 then return x >> c else return ~((~x) >> c) end end

local ref = {}
function ref.div(t, x, y)
  if y == 0 then return x < 0 and cut(t, -lim[t]) or lim[t] end
  if y == -1 then return cut(t, -x) end
  local q = x // y
  if x % y ~= 0 and (x < 0) ~= (y < 0) then q = q + 1 end
  return cut(t, q)
end
ref.idiv = ref.div
function ref.mod(t, x, y)
  if y == 0 or y == -1 then return 0 end
  return cut(t, x % y)
end
function ref.shl(t, x, y)
  local top = t == "i64" and 63 or 31
  if y < 0 or y > top then return 0 end
  return cut(t, x << y)
end
function ref.shr(t, x, y)
  local top = t == "i64" and 63 or 31
  if y < 0 or y > top then return x < 0 and -1 or 0 end
  return cut(t, sar(x, y))
end

local function any(t, shift)
  local r = math.random(0, 9)
  if shift and r < 6 then return cut(t, math.random(-2, bits[t] + 2)) end
  if r == 0 then return 0 end
  if r == 1 then return cut(t, -1) end
  if r == 2 then return cut(t, math.random(-9, 9)) end
  if r == 3 then return cut(t, math.mininteger) end
  return cut(t, math.random(math.mininteger, math.maxinteger) >> math.random(0, 63))
end

local C = load(fetch("/support/check.lua"), "=check")()
local check = C.eq

local ops = {
  div = function(a, b) return a / b end, idiv = function(a, b) return a // b end,
  mod = function(a, b) return a % b end, shl = function(a, b) return a << b end,
  shr = function(a, b) return a >> b end,
}
for _, t in ipairs({"u8", "i16", "i32", "i64"}) do
  for name, op in pairs(ops) do
    local shift = name == "shl" or name == "shr"
    local a, b = userdata(t, N), userdata(t, N)
    for i = 0, N - 1 do a[i] = any(t, false) b[i] = any(t, shift) end
    local s = any(t, shift)
    local ab, as, sa = op(a, b), op(a, s), op(s, b)
    for i = 0, N - 1 do
      local x, y = a[i], b[i]
      check(t .. " " .. name .. " " .. x .. ", " .. y, ab[i], ref[name](t, x, y))
      check(t .. " " .. name .. " " .. x .. ", n " .. s, as[i], ref[name](t, x, s))
      check(t .. " " .. name .. " n " .. s .. ", " .. y, sa[i], ref[name](t, s, y))
    end
  end
end

-- f64 modulo: the result takes the sign of the divisor; mod 0 is 0.
local a, b = userdata("f64", N), userdata("f64", N)
for i = 0, N - 1 do
  a[i] = (math.random() - 0.5) * 2.0 ^ math.random(-20, 80)
  b[i] = (math.random() - 0.5) * 2.0 ^ math.random(-20, 20)
  if i % 50 == 0 then b[i] = 0.0 end
  if i % 7 == 0 then a[i] = b[i] * math.random(-1000, 1000) end
end
local m = a % b
for i = 0, N - 1 do
  local x, y = a[i], b[i]
  local want = 0.0
  if y ~= 0 then
    want = math.fmod(x, y)
    if (want > 0 and y < 0) or (want < 0 and y > 0) then want = want + y end
  end
  check("f64 mod " .. x .. ", " .. y, m[i], want)
  if m[i] == 0 and want == 0 then check("f64 mod zero sign " .. x .. ", " .. y, 1 / m[i], 1 / want) end
end

C.done("ud division/shift")
