-- object-oriented task scheduler: tasks of several classes (each a chain of
-- metatables) pass packets through queues under a priority scheduler
local Task = {}
Task.__index = Task
function Task.new(cls, id, pri)
  local t = setmetatable({}, cls)
  t.id, t.pri, t.queue, t.held, t.waiting, t.count = id, pri, nil, false, false, 0
  return t
end
function Task:runnable() return not self.held and (self.queue ~= nil or not self.waiting) end
function Task:enqueue(p)
  p.link = nil
  if self.queue == nil then self.queue = p
  else local q = self.queue while q.link do q = q.link end q.link = p end
end
function Task:dequeue()
  local p = self.queue
  if p then self.queue = p.link; p.link = nil end
  return p
end

local Worker = setmetatable({}, Task); Worker.__index = Worker
local Handler = setmetatable({}, Task); Handler.__index = Handler
local Device = setmetatable({}, Handler); Device.__index = Device
local Idle = setmetatable({}, Task); Idle.__index = Idle

local Sched = {}
Sched.__index = Sched
function Sched.new()
  return setmetatable({tasks = {}, holds = 0, sends = 0, seed = 7}, Sched)
end
function Sched:add(t) self.tasks[#self.tasks + 1] = t end
function Sched:send(to, p)
  self.sends = self.sends + 1
  local t = self.tasks[to]
  t:enqueue(p)
  t.waiting = false
end
function Sched:rand()
  self.seed = (self.seed * 16807) % 2147483647
  return self.seed
end

function Worker:step(s)
  local p = self:dequeue()
  if not p then self.waiting = true return end
  local sum = 0
  for i = 1, #p.data do
    p.data[i] = (p.data[i] + self.count + i) % 26
    sum = sum + p.data[i]
  end
  self.count = self.count + 1
  p.kind = sum % 2
  s:send(3 + p.kind, p)
end
function Handler:step(s)
  local p = self:dequeue()
  if not p then self.waiting = true return end
  self.count = self.count + p.data[1]
  s:send(self.next_id, p)
end
function Device:step(s)
  local p = self:dequeue()
  if not p then self.waiting = true return end
  self.count = self.count + 1
  if self.count % 3 == 0 then
    self.held = true
    s.holds = s.holds + 1
  end
  s:send(2, p)
end
function Idle:step(s)
  self.count = self.count + 1
  local r = s:rand()
  local t = s.tasks[3 + r % 4]
  if t.held then t.held = false end
end

local function run(rounds)
  local s = Sched.new()
  s:add(Task.new(Idle, 1, 0))
  s:add(Task.new(Worker, 2, 1000))
  local h1 = Task.new(Handler, 3, 2000); h1.next_id = 5; s:add(h1)
  local h2 = Task.new(Handler, 4, 2000); h2.next_id = 6; s:add(h2)
  s:add(Task.new(Device, 5, 3000))
  s:add(Task.new(Device, 6, 3000))
  for i = 1, 8 do
    local data = {}
    for j = 1, 4 do data[j] = (i * j) % 26 end
    s:send(2, {data = data, kind = 0})
  end
  for r = 1, rounds do
    local best
    for i = 1, #s.tasks do
      local t = s.tasks[i]
      if t:runnable() and (best == nil or t.pri > best.pri) then best = t end
    end
    best = best or s.tasks[1]
    best:step(s)
    if r % 7 == 0 then s.tasks[1]:step(s) end
  end
  local c = 0
  for i = 1, #s.tasks do c = c + s.tasks[i].count end
  return c, s.sends, s.holds
end
print(string.format("%d %d %d", run(600000)))
