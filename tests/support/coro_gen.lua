-- Generators for the coroutine cases: each step adds up a thousand numbers
-- before it yields its count, so a slice's budget runs out inside the
-- coroutine. A script loads it with
--   local generator = load(fetch("/support/coro_gen.lua"), "=coro_gen")()
-- (coro_run.sh puts it on the drive, and gives the stock interpreters a
-- fetch that reads it).
return function()
  return coroutine.wrap(function()
    local i = 0
    while true do
      i = i + 1
      local x = 0
      for k = 1, 1000 do x = x + k end
      coroutine.yield(i)
    end
  end)
end
