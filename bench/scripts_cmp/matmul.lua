-- dense matrix product of float matrices
local function matrix(n, seed)
  local m = {}
  for i = 1, n do
    local r = {}
    for j = 1, n do seed = (seed * 16807) % 2147483647; r[j] = seed / 2147483647 - 0.5 end
    m[i] = r
  end
  return m
end
local function mul(a, b, n)
  local c = {}
  for i = 1, n do
    local ci, ai = {}, a[i]
    for j = 1, n do
      local s = 0.0
      for k = 1, n do s = s + ai[k] * b[k][j] end
      ci[j] = s
    end
    c[i] = ci
  end
  return c
end
local n = 160
local a, b = matrix(n, 3), matrix(n, 5)
local c = mul(a, b, n)
c = mul(c, a, n)
local tr = 0.0
for i = 1, n do tr = tr + c[i][i] end
print(string.format("%.6f", tr))
