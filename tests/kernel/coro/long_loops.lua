-- Coroutines whose work runs past the frame's budget.
local co = coroutine.create(function() local x = 0 for i = 1, 100000 do x = x + i end return "done", x end)
print(coroutine.resume(co))
print(coroutine.status(co), coroutine.resume(co))
-- values passed in at the start and on each resume
local acc = coroutine.create(function(a, b)
  local s = a + b
  while true do
    for i = 1, 40000 do s = s + i % 3 end
    local got = coroutine.yield(s)
    if got == nil then return "stop", s end
    s = s + got
  end
end)
print(coroutine.resume(acc, 1, 2))
print(coroutine.resume(acc, 10))
print(coroutine.resume(acc, 20))
print(coroutine.resume(acc))
print(coroutine.status(acc))
-- yields of no values between long stretches
local quiet = coroutine.create(function()
  for i = 1, 3 do
    local x = 0
    for j = 1, 60000 do x = x + j end
    coroutine.yield()
  end
  return "end"
end)
for i = 1, 5 do print(select("#", coroutine.resume(quiet)), coroutine.status(quiet)) end
-- a body that returns nothing
local empty = coroutine.create(function() for i = 1, 100000 do end end)
print(select("#", coroutine.resume(empty)), coroutine.status(empty))
-- many results
local many = coroutine.wrap(function() for i = 1, 100000 do end return table.unpack({1, 2, 3, 4, 5, 6, 7, 8}) end)
print(many())
