-- coroutines; one out of budget stops its resumer too, so every resume
-- returns what it would without a budget
local resume = coroutine.resume
local gen = coroutine.create(function(a, b)
  local sum = a + b
  for i = 1, 10 do
    local got = coroutine.yield("v", i * sum)
    sum = sum + (got or 0)
  end
  return "done", sum
end)
print(resume(gen, 1, 2))
for i = 1, 11 do print(resume(gen, i)) end
print(coroutine.status(gen), resume(gen))
local inner = coroutine.create(function()
  local sub = coroutine.create(function(x)
    for i = 1, 3 do x = coroutine.yield("sub", x * 2) end
    return "subdone", x
  end)
  local v = 1
  for i = 1, 4 do
    local ok, tag, val = resume(sub, v)
    coroutine.yield("outer", tag, val)
    v = (val or 0) + 1
  end
  return "end"
end)
for i = 1, 6 do print(resume(inner)) end
local bad = coroutine.create(function() local x = 0 for i = 1, 30 do x = x + i end error("fail " .. x) end)
print(resume(bad))
print(coroutine.status(bad), resume(bad))
local wrapped = coroutine.wrap(function(...)
  local n = select('#', ...)
  local t = {...}
  while true do t = {coroutine.yield("w", n, #t)} n = n + 1 end
end)
local function wcall(...)
  local r = table.pack(wrapped(...))
  while r.n == 0 do r = table.pack(wrapped()) end
  return table.unpack(r, 1, r.n)
end
print(wcall(1, 2, 3))
print(wcall())
print(wcall(nil, nil))
print(coroutine.running() ~= nil)
