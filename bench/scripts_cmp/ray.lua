-- a small ray tracer: vectors as objects with methods, spheres, a light,
-- shadows and one reflection
local sqrt = math.sqrt
local Vec = {}
Vec.__index = Vec
local function vec(x, y, z) return setmetatable({x = x, y = y, z = z}, Vec) end
function Vec:add(o) return vec(self.x + o.x, self.y + o.y, self.z + o.z) end
function Vec:sub(o) return vec(self.x - o.x, self.y - o.y, self.z - o.z) end
function Vec:scale(k) return vec(self.x * k, self.y * k, self.z * k) end
function Vec:dot(o) return self.x * o.x + self.y * o.y + self.z * o.z end
function Vec:norm() local l = sqrt(self:dot(self)) return vec(self.x / l, self.y / l, self.z / l) end

local Sphere = {}
Sphere.__index = Sphere
local function sphere(c, r, col, refl) return setmetatable({c = c, r2 = r * r, col = col, refl = refl}, Sphere) end
function Sphere:hit(o, d)
  local oc = o:sub(self.c)
  local b = oc:dot(d)
  local c = oc:dot(oc) - self.r2
  local disc = b * b - c
  if disc < 0 then return nil end
  local t = -b - sqrt(disc)
  if t > 1e-4 then return t end
  return nil
end

local scene = {
  sphere(vec(0, -1000, 0), 999, vec(0.8, 0.8, 0.8), 0.2),
  sphere(vec(0, 0, 5), 1, vec(1, 0.2, 0.2), 0.5),
  sphere(vec(-2, 0, 6), 1, vec(0.2, 1, 0.2), 0.3),
  sphere(vec(2, 0, 6), 1, vec(0.2, 0.2, 1), 0.3),
  sphere(vec(0, 2, 7), 1, vec(1, 1, 0.2), 0.0),
}
local light = vec(-5, 10, -3)

local function nearest(o, d)
  local best, bt = nil, 1e30
  for i = 1, #scene do
    local t = scene[i]:hit(o, d)
    if t and t < bt then best, bt = scene[i], t end
  end
  return best, bt
end

local function trace(o, d, depth)
  local s, t = nearest(o, d)
  if not s then return vec(0.1, 0.1, 0.2) end
  local p = o:add(d:scale(t))
  local n = p:sub(s.c):norm()
  local l = light:sub(p):norm()
  local diff = n:dot(l)
  if diff < 0 then diff = 0 end
  if diff > 0 and nearest(p, l) then diff = diff * 0.3 end
  local col = s.col:scale(0.1 + 0.9 * diff)
  if depth > 0 and s.refl > 0 then
    local r = d:sub(n:scale(2 * d:dot(n)))
    col = col:scale(1 - s.refl):add(trace(p, r, depth - 1):scale(s.refl))
  end
  return col
end

local W, H = 160, 120
local sum = 0
local eye = vec(0, 0, -1)
for y = 0, H - 1 do
  for x = 0, W - 1 do
    local d = vec((x - W / 2) / H, (H / 2 - y) / H, 1):norm()
    local c = trace(eye, d, 2)
    sum = sum + math.floor(c.x * 255) + math.floor(c.y * 255) + math.floor(c.z * 255)
  end
end
print(string.format("%d", sum))
