-- metamethods that run script code in the middle of an instruction
local log = {}
local V = {}
V.__index = function(t, k) log[#log + 1] = "idx " .. k; local s = 0 for i = 1, 20 do s = s + i end return s end
V.__newindex = function(t, k, v) local x = 0 for i = 1, 10 do x = x + i end rawset(t, k, v + x) end
V.__add = function(a, b) local x = 0 for i = 1, 15 do x = x + 1 end return x + (type(b) == "number" and b or 0) end
V.__sub = function(a, b) return 100 end
V.__mul = function(a, b) return 7 end
V.__concat = function(a, b) local s = "" for i = 1, 5 do s = s .. i end return s end
V.__eq = function(a, b) local x = 0 for i = 1, 12 do x = x + i end return x > 10 end
V.__lt = function(a, b) local x = 0 for i = 1, 12 do x = x + i end return true end
V.__le = function(a, b) return false end
V.__len = function(a) local n = 0 for i = 1, 9 do n = n + 1 end return n end
V.__unm = function(a) return -42 end
V.__call = function(self, a, b) local s = 0 for i = 1, 10 do s = s + i end return s + a, b end
V.__close = function() log[#log + 1] = "close" end
local a = setmetatable({}, V)
local b = setmetatable({}, V)
print(a.foo, a[3], a + 1, 2 + a, a - b, a * 3, a .. "x", "y" .. a .. "z")
print(a == b, a < b, a <= b, #a, -a, a(5, "six"))
a.k = 1
print(rawget(a, "k"))
if a < b then print("lt yes") end
if a == b then print("eq yes") end
local n = 0
while not (a <= b) and n < 3 do n = n + 1 end
print(n)
do local c <close> = setmetatable({}, V) print("in") end
print(table.concat(log, ";"))
local prox = setmetatable({}, {__index = setmetatable({z = 9}, {__index = function() return 8 end})})
print(prox.z, prox.w)
local parts = {}
for i = 1, 10 do parts[i] = a .. i end
print(table.concat(parts, "|"))
