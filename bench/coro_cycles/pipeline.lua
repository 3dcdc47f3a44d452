-- A producer, a filter and a consumer, each a coroutine resumed by the next.
local function producer(n)
  return coroutine.create(function() for i = 1, n do coroutine.yield(i) end end)
end
local function filter(source)
  return coroutine.create(function()
    while true do
      local ok, v = coroutine.resume(source)
      if v == nil then return end
      if v % 3 ~= 0 then coroutine.yield(v * 2) end
    end
  end)
end
function work()
  local f, s = filter(producer(150000)), 0
  while true do
    local ok, v = coroutine.resume(f)
    if v == nil then break end
    s = s + v
  end
  return s
end
