-- close, status, running and isyieldable around coroutines that run past
-- the budget.
local function busy(n) local x = 0 for i = 1, n do x = x + i end return x end
print(coroutine.isyieldable(), select(2, coroutine.running()))
local main = coroutine.running()
print(coroutine.isyieldable(main), coroutine.status(main))
local co = coroutine.create(function()
  busy(100000)
  local me, ismain = coroutine.running()
  local r = {coroutine.isyieldable(), ismain, coroutine.status(me), coroutine.status(main), coroutine.isyieldable(me)}
  coroutine.yield(table.unpack(r))
  busy(100000)
  return "second"
end)
print(coroutine.status(co))
print(coroutine.resume(co))
print(coroutine.status(co))
print(coroutine.close(co), coroutine.status(co))
print(coroutine.resume(co))
-- closing runs pending to-be-closed variables
local log = {}
local c2 = coroutine.create(function()
  local a <close> = setmetatable({}, {__close = function() log[#log + 1] = "closed a" end})
  busy(100000)
  coroutine.yield("held")
  log[#log + 1] = "not reached"
end)
print(coroutine.resume(c2))
print(coroutine.close(c2), coroutine.status(c2), table.concat(log, ","))
-- a coroutine that failed has its variables closed by its wrap
local c3 = coroutine.wrap(function()
  local b <close> = setmetatable({}, {__close = function() log[#log + 1] = "closed b" end})
  busy(100000)
  error("fail", 0)
end)
print(pcall(c3))
print(table.concat(log, ","))
-- resuming oneself, or the running coroutine's resumer
local c4
c4 = coroutine.create(function()
  busy(100000)
  return coroutine.resume(c4), coroutine.resume(main)
end)
print(coroutine.resume(c4))
print(select("#", coroutine.running()), coroutine.isyieldable())
