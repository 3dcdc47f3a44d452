-- Errors of wrap functions carry the caller's position; tracebacks of a
-- resumer show the resume as a native call.
local function work()
  local x = 0
  for i = 1, 200000 do x = x + i end
  return x
end
local g = coroutine.wrap(function()
  work()
  error("boom")
end)
local function call_it() return g() end
print(pcall(call_it))
local h = coroutine.wrap(function() work() error("plain") end)
print(pcall(function() local r = h() return r end))
-- the resumer's stack seen from inside the coroutine
local co, outer
local function resumer()
  local ok, tb = coroutine.resume(co)
  return tb
end
co = coroutine.create(function()
  work()
  return debug.traceback(outer, "resumer:")
end)
outer = coroutine.create(function() local tb = resumer() return tb end)
print(select(2, coroutine.resume(outer)))
local w
w = coroutine.wrap(function()
  work()
  local outer = coroutine.running()
  return debug.traceback("inside:")
end)
print(w())
local main = coroutine.running()
-- status of the resumer while the coroutine runs
local inner
local outerco = coroutine.create(function()
  local ok, st = coroutine.resume(inner)
  return st
end)
inner = coroutine.create(function()
  work()
  return coroutine.status(outerco) .. " " .. coroutine.status(main) .. " " .. tostring(coroutine.isyieldable())
end)
print(coroutine.resume(outerco))
print(coroutine.isyieldable(), coroutine.isyieldable(main), coroutine.isyieldable(outerco))
