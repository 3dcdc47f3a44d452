-- allocation of many short-lived binary trees
local function bottom_up(d)
  if d == 0 then return {} end
  d = d - 1
  return {bottom_up(d), bottom_up(d)}
end
local function check(t)
  if t[1] then return 1 + check(t[1]) + check(t[2]) end
  return 1
end
local maxd = 13
local long = bottom_up(maxd)
local total = 0
for d = 4, maxd, 2 do
  local iters = 2 ^ (maxd - d + 4)
  local c = 0
  for i = 1, iters do c = c + check(bottom_up(d)) end
  total = total + c
end
print(string.format("%d %d", total, check(long)))
