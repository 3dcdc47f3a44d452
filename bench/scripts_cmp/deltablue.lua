-- constraint solving: one-way constraints of several kinds (a class
-- hierarchy) with strengths; a planner chooses which constraint computes
-- each variable, then the plan is run many times with new inputs
local Strength = {REQUIRED = 0, STRONG = 1, MEDIUM = 2, WEAK = 3, WEAKEST = 4}

local Var = {}
Var.__index = Var
function Var.new(name, v)
  return setmetatable({name = name, value = v, constraints = {}, determined_by = nil,
                       walk = 0, stay = true, strength = Strength.WEAKEST}, Var)
end
function Var:add(c) self.constraints[#self.constraints + 1] = c end

local Constraint = {}
Constraint.__index = Constraint
function Constraint:is_satisfied() return self.satisfied end
function Constraint:weaker(a, b) return a > b end

local Unary = setmetatable({}, Constraint); Unary.__index = Unary
function Unary.new(cls, v, strength)
  local c = setmetatable({output = v, strength = strength, satisfied = false}, cls)
  v:add(c)
  return c
end
function Unary:inputs_known() return true end
function Unary:choose(mark) self.satisfied = self.output.walk ~= mark end
function Unary:out() return self.output end

local Stay = setmetatable({}, Unary); Stay.__index = Stay
function Stay:execute() end
local Edit = setmetatable({}, Unary); Edit.__index = Edit
function Edit:execute() end

local Binary = setmetatable({}, Constraint); Binary.__index = Binary
function Binary.new(cls, a, b, strength)
  local c = setmetatable({v1 = a, v2 = b, strength = strength, satisfied = false, forward = true}, cls)
  a:add(c); b:add(c)
  return c
end
function Binary:choose(mark)
  if self.v1.walk == mark then
    self.forward = true
    self.satisfied = self.v2.walk ~= mark
  elseif self.v2.walk == mark then
    self.forward = false
    self.satisfied = self.v1.walk ~= mark
  else
    self.forward = self:weaker(self.v2.strength, self.v1.strength)
    self.satisfied = true
  end
end
function Binary:input() if self.forward then return self.v1 end return self.v2 end
function Binary:out() if self.forward then return self.v2 end return self.v1 end
function Binary:inputs_known(mark)
  local i = self:input()
  return i.walk == mark or i.stay or i.determined_by == nil
end

local Equal = setmetatable({}, Binary); Equal.__index = Equal
function Equal:execute() self:out().value = self:input().value end

local Scale = setmetatable({}, Binary); Scale.__index = Scale
function Scale.new(a, b, scale, offset, strength)
  local c = Binary.new(Scale, a, b, strength)
  c.scale, c.offset = scale, offset
  return c
end
function Scale:execute()
  if self.forward then
    self.v2.value = self.v1.value * self.scale.value + self.offset.value
  else
    self.v1.value = (self.v2.value - self.offset.value) / self.scale.value
  end
end

local Planner = {}
Planner.__index = Planner
function Planner.new() return setmetatable({mark = 0, all = {}}, Planner) end
function Planner:add(c) self.all[#self.all + 1] = c return c end
function Planner:plan(sources)
  self.mark = self.mark + 1
  local mark = self.mark
  local plan, todo, head = {}, {}, 1
  for i = 1, #sources do
    local v = sources[i]:out()
    v.walk = mark
    todo[#todo + 1] = v
  end
  while head <= #todo do
    local v = todo[head]; head = head + 1
    for i = 1, #v.constraints do
      local c = v.constraints[i]
      if c.output == nil and c:inputs_known(mark) then
        c:choose(mark)
        if c:is_satisfied() then
          local o = c:out()
          if o.walk ~= mark then
            o.walk = mark
            o.determined_by = c
            plan[#plan + 1] = c
            todo[#todo + 1] = o
          end
        end
      end
    end
  end
  return plan
end

local function chain_test(n, runs)
  local p = Planner.new()
  local vars = {}
  for i = 0, n do vars[i] = Var.new("v" .. i, 0) end
  for i = 0, n - 1 do p:add(Binary.new(Equal, vars[i], vars[i + 1], Strength.REQUIRED)) end
  p:add(Unary.new(Stay, vars[n], Strength.STRONG))
  local edit = p:add(Unary.new(Edit, vars[0], Strength.REQUIRED))
  local plan = p:plan({edit})
  local sum = 0
  for r = 1, runs do
    vars[0].value = r
    for i = 1, #plan do plan[i]:execute() end
    sum = sum + vars[n].value
  end
  return sum, #plan
end

local function projection_test(n, runs)
  local p = Planner.new()
  local scale, offset = Var.new("scale", 10), Var.new("offset", 1000)
  local src, dst = {}, {}
  local edits = {}
  for i = 1, n do
    src[i] = Var.new("src" .. i, i)
    dst[i] = Var.new("dst" .. i, i)
    p:add(Unary.new(Stay, src[i], Strength.WEAK))
    p:add(Scale.new(src[i], dst[i], scale, offset, Strength.REQUIRED))
    edits[i] = p:add(Unary.new(Edit, src[i], Strength.REQUIRED))
  end
  local plan = p:plan(edits)
  local sum = 0
  for r = 1, runs do
    for i = 1, n do src[i].value = i + r end
    for i = 1, #plan do plan[i]:execute() end
    sum = (sum + dst[(r % n) + 1].value) % 1000003
  end
  return sum, #plan
end

local total = 0
for k = 1, 200 do
  local s, np = chain_test(100, 100)
  local s2, np2 = projection_test(100, 60)
  total = (total + s + np + s2 + np2) % 1000003
end
print(string.format("%d", total))
