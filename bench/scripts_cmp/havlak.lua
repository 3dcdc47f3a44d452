-- loop finding in a control-flow graph: depth-first numbering, iterative
-- dominators, back edges and natural loop bodies, on generated graphs of
-- nested loops
local Block = {}
Block.__index = Block
function Block.new(id) return setmetatable({id = id, succ = {}, pred = {}, num = 0}, Block) end
function Block:link(b) self.succ[#self.succ + 1] = b; b.pred[#b.pred + 1] = self end

local Graph = {}
Graph.__index = Graph
function Graph.new() return setmetatable({blocks = {}}, Graph) end
function Graph:block()
  local b = Block.new(#self.blocks + 1)
  self.blocks[#self.blocks + 1] = b
  return b
end
-- A diamond followed by a loop back to its head, nested `depth` deep.
function Graph:nest(from, depth)
  local head = self:block()
  from:link(head)
  local a, b = self:block(), self:block()
  head:link(a); head:link(b)
  local join = self:block()
  a:link(join); b:link(join)
  local last = join
  if depth > 0 then
    for i = 1, 2 do last = self:nest(last, depth - 1) end
  end
  last:link(head)
  local exit = self:block()
  last:link(exit)
  return exit
end

local function dfs(g, entry)
  local order, n = {}, 0
  local stack = {entry}
  local seen = {}
  while #stack > 0 do
    local b = stack[#stack]; stack[#stack] = nil
    if not seen[b] then
      seen[b] = true
      n = n + 1
      b.num = n
      order[n] = b
      for i = #b.succ, 1, -1 do
        local s = b.succ[i]
        if not seen[s] then stack[#stack + 1] = s end
      end
    end
  end
  return order
end

local function dominators(order)
  local idom = {}
  idom[order[1]] = order[1]
  local changed = true
  local function intersect(a, b)
    while a ~= b do
      while a.num > b.num do a = idom[a] end
      while b.num > a.num do b = idom[b] end
    end
    return a
  end
  while changed do
    changed = false
    for i = 2, #order do
      local b = order[i]
      local new
      for j = 1, #b.pred do
        local p = b.pred[j]
        if idom[p] then new = new and intersect(p, new) or p end
      end
      if idom[b] ~= new then idom[b] = new; changed = true end
    end
  end
  return idom
end

local function dominates(idom, a, b)
  while true do
    if b == a then return true end
    local d = idom[b]
    if d == b then return false end
    b = d
  end
end

local function find_loops(g)
  local order = dfs(g, g.blocks[1])
  local idom = dominators(order)
  local loops, body_total = 0, 0
  for i = 1, #order do
    local b = order[i]
    for j = 1, #b.succ do
      local h = b.succ[j]
      if dominates(idom, h, b) then
        loops = loops + 1
        local body, stack = {[h] = true}, {b}
        local size = 1
        while #stack > 0 do
          local x = stack[#stack]; stack[#stack] = nil
          if not body[x] then
            body[x] = true
            size = size + 1
            for k = 1, #x.pred do stack[#stack + 1] = x.pred[k] end
          end
        end
        body_total = body_total + size
      end
    end
  end
  return loops, body_total
end

local tl, tb = 0, 0
for round = 1, 40 do
  local g = Graph.new()
  local start = g:block()
  local last = start
  for i = 1, 4 do last = g:nest(last, 3 + round % 3) end
  local l, b = find_loops(g)
  tl, tb = tl + l, tb + b
end
print(string.format("%d %d", tl, tb))
