-- heap sort of pseudo-random floats, repeated
local function heapsort(a, n)
  local function sift(start, stop)
    local root = start
    while root * 2 <= stop do
      local child = root * 2
      if child < stop and a[child] < a[child + 1] then child = child + 1 end
      if a[root] < a[child] then
        a[root], a[child] = a[child], a[root]
        root = child
      else return end
    end
  end
  for start = math.floor(n / 2), 1, -1 do sift(start, n) end
  for stop = n, 2, -1 do
    a[1], a[stop] = a[stop], a[1]
    sift(1, stop - 1)
  end
end
local seed = 42
local h = 0
for round = 1, 6 do
  local a, n = {}, 60000
  for i = 1, n do seed = (seed * 16807) % 2147483647; a[i] = seed / 2147483647 end
  heapsort(a, n)
  for i = 2, n do if a[i - 1] > a[i] then error("not sorted") end end
  h = h + math.floor(a[1000] * 1e6) + math.floor(a[n] * 1e6)
end
print(string.format("%d", h))
