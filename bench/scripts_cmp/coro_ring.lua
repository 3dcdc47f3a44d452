-- a ring of coroutines passing a token around; a generator pipeline
local N, M = 200, 4000
local ring = {}
for i = 1, N do
  ring[i] = coroutine.create(function(token)
    while true do token = coroutine.yield(token + 1) end
  end)
end
local token = 0
for m = 1, M do
  for i = 1, N do
    local ok, v = coroutine.resume(ring[i], token)
    token = v
  end
end
local function gen(n)
  return coroutine.wrap(function() for i = 1, n do coroutine.yield(i) end end)
end
local function filter(src)
  return coroutine.wrap(function()
    for v in src do if v % 3 ~= 0 then coroutine.yield(v * 2) end end
  end)
end
local s = 0
for v in filter(gen(300000)) do s = s + v end
print(string.format("%d %d", token, s))
