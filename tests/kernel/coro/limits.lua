-- Limits, hooks and errors of the language, wherever the budget stops the
-- program: the results are those of a run without stops.
local function message(e) return (string.gsub(tostring(e), "^.-:%d+: ", "")) end

-- A coroutine whose last frame ends exactly where its full stack ends (a
-- function called without arguments), stopped there by a long loop: it
-- goes on to the overflow. A first run finds the depth of that frame.
local depth, spin_at = 0, -1
local deep
deep = function()
  depth = depth + 1
  if depth == spin_at then local x = 0 for i = 1, 1000000 do x = x + i end end
  return 1 + deep()
end
coroutine.resume(coroutine.create(deep))
depth, spin_at = 0, depth
local co = coroutine.create(deep)
local ok, e = coroutine.resume(co)
print("full stack", ok, message(e), coroutine.status(co), depth == spin_at)
print("full stack, again", coroutine.resume(co))

-- Runaway recursion through native calls ends at the limit of nested
-- native calls, through pcall and through __index, in the main function
-- and in a coroutine.
local function through_pcall() return select(2, pcall(through_pcall)) end
local function through_caught()
  pcall(error, "caught on the way")
  return select(2, pcall(through_caught))
end
local lazy = setmetatable({}, {__index = function(t, k) return t[k + 1] end})
local function through_index() return lazy[1] end
for _, f in ipairs{through_pcall, through_caught, through_index} do
  print("native calls", message(select(2, pcall(f))))
end
for _, f in ipairs{through_pcall, through_index} do
  print("native calls in a coroutine", message(select(2, coroutine.resume(coroutine.create(function() return select(2, pcall(f)) end)))))
end

-- Nor does the count creep up with stops: native calls that end after a
-- stop (a generic for's iterator, an __index function, a protected call
-- that caught an error) give back what they added.
local function gen(n)
  return coroutine.wrap(function()
    for i = 1, n do local x = 0 for j = 1, 20 do x = x + j end coroutine.yield(i) end
  end)
end
local sum = 0
for i in gen(20000) do sum = sum + i end
local lookup = setmetatable({}, {__index = gen(20000)})
for i = 1, 20000 do sum = sum + lookup[i] end
for i = 1, 5000 do sum = sum + select(2, pcall(error, i)) end
local function nest(n)
  if n == 0 then local x = 0 for j = 1, 2000 do x = x + j end return x end
  return select(2, pcall(nest, n - 1))
end
for i = 1, 40 do sum = sum + nest(150) end
print("no creep", sum, message(select(2, pcall(nest, 250))))

-- The main function is not a coroutine.
print("yield in main", pcall(coroutine.yield, 1))
print("yieldable in main", coroutine.isyieldable(), select("#", pcall(coroutine.yield)))
print("yield in a coroutine", coroutine.wrap(function() return pcall(coroutine.yield, 2) end)())

-- Call and return hooks count each call once.
local function leaf(x) return x + 1 end
local function mid(x) local y = leaf(x) return leaf(y) + leaf(x) end
local function counted(n)
  local calls, returns = 0, 0
  debug.sethook(function(event)
    if event == "return" then returns = returns + 1 else calls = calls + 1 end
  end, "cr")
  local s = 0
  for i = 1, n do s = s + mid(i) end
  debug.sethook()
  return s, calls, returns
end
print("hooks", counted(30000))
print("hooks in a coroutine", coroutine.wrap(counted)(30000))
