-- Coroutines inside coroutines: the budget can run out at any level, also
-- while a coroutine is itself resuming another.
local function busy(n) local x = 0 for i = 1, n do x = x + i end return x end
local function inner(n)
  return coroutine.wrap(function() for i = 1, n do coroutine.yield(i, busy(200)) end end)
end
local outer = coroutine.wrap(function()
  for k = 1, 3 do
    local s = 0
    for i, x in inner(100) do s = s + i + x end
    coroutine.yield(k, s)
  end
  return "outer done"
end)
for i = 1, 4 do print(outer()) end
-- three levels by resume, each busy around its resume of the next
local function level(d)
  return coroutine.create(function(v)
    local below = d > 1 and level(d - 1)
    for round = 1, 3 do
      local x = busy(8000)
      if below then
        local ok, got = coroutine.resume(below, v)
        v = got
      end
      v = v + x + busy(4000) % 7
      v = coroutine.yield(v)
    end
    return "level " .. d
  end)
end
local top = level(3)
local v = 1
for i = 1, 4 do
  local ok, got = coroutine.resume(top, v)
  print(ok, got, coroutine.status(top))
  v = type(got) == "number" and got % 1000 or 0
end
-- statuses seen from inside while the resumer waits
local a, b
a = coroutine.create(function()
  busy(30000)
  local ok, s1, s2, same = coroutine.resume(b)
  busy(30000)
  return s1, s2, same, coroutine.status(b)
end)
b = coroutine.create(function()
  busy(100000)
  return coroutine.status(a), coroutine.status(b), coroutine.running() == b
end)
print(coroutine.resume(a))
print(coroutine.status(a), coroutine.status(b))
