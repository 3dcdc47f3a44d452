-- calls and returns with open results, varargs, SETLIST with open results
local function three() return 1, 2, 3 end
local function none() end
local function pass(...) return ... end
local function count(...) return select('#', ...) end
print(three())
print(pass(three()))
print(pass(three(), 10))
print(count(pass(none())), count(nil, nil), count(three(), three()))
local t = {three(), three()}
print(#t, t[1], t[4], t[5])
local u = {pass(1, nil, 3)}
print(u[1], u[2], u[3])
local big = {}
for i = 1, 120 do big[i] = i end
local copy = {table.unpack(big)}
print(#copy, copy[50], copy[51], copy[120])
local function sum(...)
  local s = 0
  for i = 1, select('#', ...) do s = s + (select(i, ...)) end
  return s
end
print(sum(table.unpack(big)))
local function tail(n, acc) if n == 0 then return acc end return tail(n - 1, acc + n) end
print(tail(5000, 0))
local function varmid(a, ...) local b, c = ... return a, c, b, ... end
print(varmid(1, 2, 3, 4))
local function deep(n) if n == 0 then return pass(three()) end return deep(n - 1) end
print(deep(50))
print(string.format("%d-%s-%q", 7, "x", "y"), ("abc"):rep(3))
local r = {}
for i = 1, 30 do r[#r + 1] = tostring(i * i) end
print(table.concat(r, ","))
print(pcall(function(...) error("boom " .. select('#', ...)) end, 1, 2))
print(select(-1, three()))
