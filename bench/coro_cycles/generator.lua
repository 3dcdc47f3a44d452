-- A generator read by a for loop.
local function numbers(n)
  return coroutine.wrap(function() for i = 1, n do coroutine.yield(i) end end)
end
function work()
  local s = 0
  for v in numbers(200000) do s = s + v end
  return s
end
