-- Errors inside coroutines that have run past the budget first.
local co = coroutine.create(function() local x = 0 for i = 1, 100000 do x = x + i end error("boom " .. x) end)
print(coroutine.resume(co))
print(coroutine.status(co), coroutine.resume(co))
local ok, e = pcall(coroutine.wrap(function() local x = 0 for i = 1, 100000 do x = x + i end error("wrapped " .. x) end))
print(ok, e)
local f = coroutine.wrap(function() for i = 1, 100000 do end error("at caller", 0) end)
print(pcall(function() f() end))
print(pcall(f))
-- error values that are not strings
local t = {}
local ok2, e2 = coroutine.resume(coroutine.create(function() for i = 1, 100000 do end error(t) end))
print(ok2, e2 == t)
local ok3, e3 = pcall(coroutine.wrap(function() for i = 1, 100000 do end error(t) end))
print(ok3, e3 == t)
print(pcall(coroutine.wrap(function() for i = 1, 100000 do end error(42) end)))
-- a runtime error, and an error caught inside the coroutine
print(coroutine.resume(coroutine.create(function() for i = 1, 100000 do end local z return z.x end)))
print(coroutine.resume(coroutine.create(function()
  local ok, m = pcall(function() for i = 1, 100000 do end error("inner") end)
  for i = 1, 100000 do end
  return "caught", ok, m
end)))
-- an error passed up through two levels of wrap
local outer = coroutine.wrap(function()
  local g = coroutine.wrap(function() for i = 1, 100000 do end error("deep") end)
  for i = 1, 50000 do end
  g()
end)
print(pcall(outer))
-- wrong arguments
print(pcall(coroutine.resume, 42))
print(pcall(function() coroutine.resume() end))
print(pcall(function() coroutine.wrap({}) end))
print(pcall(function() local r = coroutine.resume r(nil) end))
local dead = coroutine.wrap(function() for i = 1, 100000 do end end)
dead()
print(pcall(dead))
