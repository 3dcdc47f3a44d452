-- An idle coroutine costs the memory account about what it holds (about a
-- kilobyte, as on a plain interpreter): 20,000 of them fit in a process's
-- 32 MB with room to spare.
-- expect: e2e idle_coroutines: ok
local cos = {}
local base = stat(0)
for i = 1, 20000 do
  local co = coroutine.create(function() coroutine.yield() end)
  coroutine.resume(co)
  cos[i] = co
end
local each = (stat(0) - base) / #cos
_printh(string.format("idle_coroutines: %d held, %.0f bytes each", #cos, each))
if each < 1600 then _printh("e2e idle_coroutines: ok") end
