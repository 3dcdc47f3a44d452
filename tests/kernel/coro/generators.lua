-- Generators through coroutine.wrap and coroutine.resume.
local n, sum = 0, 0
for v in coroutine.wrap(function() for i = 1, 100000 do coroutine.yield(i) end end) do
  n = n + 1
  sum = sum + v
end
print(n, sum)
-- permutations, many rounds
local function permgen(a, k)
  if k <= 1 then
    coroutine.yield(a)
  else
    for i = 1, k do
      a[k], a[i] = a[i], a[k]
      permgen(a, k - 1)
      a[k], a[i] = a[i], a[k]
    end
  end
end
local function permutations(a)
  return coroutine.wrap(function() permgen(a, #a) end)
end
local short, total, check = 0, 0, 0
for round = 1, 400 do
  local c = 0
  for p in permutations({1, 2, 3, 4, 5}) do
    c = c + 1
    check = (check * 31 + p[1] * 7 + p[5]) % 1000003
  end
  total = total + c
  if c ~= 120 then short = short + 1 end
end
print(total, short, check)
-- a generator driven by resume, with values sent back
local gen = coroutine.create(function(x)
  while x < 200000 do
    local y = 0
    for i = 1, x % 1000 + 500 do y = y + i end
    x = coroutine.yield(x, y) + x
  end
  return "over", x
end)
local r = {coroutine.resume(gen, 1)}
local steps = 0
while coroutine.status(gen) == "suspended" do
  steps = steps + 1
  r = {coroutine.resume(gen, r[2] + 1)}
end
print(steps, table.unpack(r))
