-- A round-robin scheduler of 1,000 coroutines that each yield 60 times.
function work()
  local tasks = {}
  for i = 1, 1000 do
    tasks[i] = coroutine.create(function()
      local x = 0
      for k = 1, 60 do x = x + k coroutine.yield() end
      return x
    end)
  end
  local live, total = #tasks, 0
  while live > 0 do
    for i = 1, #tasks do
      local t = tasks[i]
      if t then
        local ok, r = coroutine.resume(t)
        if coroutine.status(t) == "dead" then
          total, tasks[i], live = total + r, false, live - 1
        end
      end
    end
  end
  return total
end
