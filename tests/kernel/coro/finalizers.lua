-- Finalizers that resume coroutines whose work runs past the budget: the
-- finalizer runs to its end and its protected calls return.
local generator = load(fetch("/support/coro_gen.lua"), "=coro_gen")()
local gen = generator()
setmetatable({}, {__gc = function()
  local sum, got = 0, 0
  local ok, e = pcall(function()
    local last
    for i = 1, 1000 do
      local ok, v = pcall(gen)
      if ok then sum, got, last = sum + v, got + 1, v end
    end
    print(sum, got, true, last)
  end)
  print("outer:", ok, e)
end})
collectgarbage()
-- a finalizer that resumes one coroutine through coroutine.resume, and
-- sees it fail after its long work
local co = coroutine.create(function()
  local x = 0
  for i = 1, 300000 do x = x + i end
  coroutine.yield(x)
  for i = 1, 300000 do x = x + i end
  error("late " .. x)
end)
setmetatable({}, {__gc = function()
  print("first", coroutine.resume(co))
  print("second", coroutine.resume(co))
  print("after", coroutine.status(co), coroutine.resume(co))
end})
collectgarbage()
-- finalizers run by the collector on its own, while the program allocates
local count = 0
for i = 1, 20 do
  setmetatable({}, {__gc = function()
    local g = generator()
    local s = 0
    for j = 1, 100 do s = s + g() end
    count = count + s
  end})
end
collectgarbage()
print("count", count)
