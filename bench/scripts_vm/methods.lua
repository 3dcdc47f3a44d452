-- closures and method calls
local Point = {}
Point.__index = Point
function Point.new(x, y) return setmetatable({x = x, y = y}, Point) end
function Point:add(o) return Point.new(self.x + o.x, self.y + o.y) end
function Point:len2() return self.x * self.x + self.y * self.y end
local acc = Point.new(0, 0)
local d = Point.new(1, 2)
for i = 1, 2000000 do acc = acc:add(d) end
print(acc.x, acc.y, acc:len2())
local function counter()
  local c = 0
  return function(k) c = c + k return c end
end
local f = counter()
local z = 0
for i = 1, 5000000 do z = f(1) end
print(z)
local fs = {}
for i = 1, 100000 do fs[i] = function() return i end end
local t = 0
for i = 1, #fs do t = t + fs[i]() end
print(t)
