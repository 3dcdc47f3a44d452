-- numeric kernels: FFT, successive over-relaxation, Monte Carlo, sparse
-- matrix product and LU factorisation, with a fixed random sequence
local sqrt, sin, cos, pi, abs, floor = math.sqrt, math.sin, math.cos, math.pi, math.abs, math.floor
local seed = 113
local function rnd()
  seed = (seed * 16807) % 2147483647
  return seed / 2147483647
end

local function fft_transform(data, n, dir)
  local logn = 0
  while 2 ^ logn < n do logn = logn + 1 end
  -- bit reversal
  local j = 1
  for i = 1, n - 1 do
    if i < j then
      local ii, jj = 2 * i - 1, 2 * j - 1
      data[ii], data[jj] = data[jj], data[ii]
      data[ii + 1], data[jj + 1] = data[jj + 1], data[ii + 1]
    end
    local k = n / 2
    while k < j do j = j - k; k = k / 2 end
    j = j + k
  end
  local dual = 1
  for bit = 0, logn - 1 do
    local w_real, w_imag = 1.0, 0.0
    local theta = 2.0 * dir * pi / (2.0 * dual)
    local s = sin(theta)
    local t = sin(theta / 2.0)
    local s2 = 2.0 * t * t
    for b = 0, n - 1, 2 * dual do
      local i, jj = 2 * b + 1, 2 * (b + dual) + 1
      local wd_real, wd_imag = data[jj], data[jj + 1]
      data[jj] = data[i] - wd_real
      data[jj + 1] = data[i + 1] - wd_imag
      data[i] = data[i] + wd_real
      data[i + 1] = data[i + 1] + wd_imag
    end
    for a = 1, dual - 1 do
      local tmp_real = w_real - s * w_imag - s2 * w_real
      local tmp_imag = w_imag + s * w_real - s2 * w_imag
      w_real, w_imag = tmp_real, tmp_imag
      for b = 0, n - 1, 2 * dual do
        local i, jj = 2 * (b + a) + 1, 2 * (b + a + dual) + 1
        local z1_real, z1_imag = data[jj], data[jj + 1]
        local wd_real = w_real * z1_real - w_imag * z1_imag
        local wd_imag = w_real * z1_imag + w_imag * z1_real
        data[jj] = data[i] - wd_real
        data[jj + 1] = data[i + 1] - wd_imag
        data[i] = data[i] + wd_real
        data[i + 1] = data[i + 1] + wd_imag
      end
    end
    dual = dual * 2
  end
end

local function fft(n, cycles)
  local data = {}
  for i = 1, 2 * n do data[i] = rnd() end
  for c = 1, cycles do
    fft_transform(data, n, -1)
    fft_transform(data, n, 1)
    for i = 1, 2 * n do data[i] = data[i] / n end
  end
  local s = 0
  for i = 1, 2 * n do s = s + data[i] end
  return s
end

local function sor(n, cycles)
  local g = {}
  for i = 1, n do local r = {} for j = 1, n do r[j] = rnd() end g[i] = r end
  local omega = 1.25
  local f, om = omega * 0.25, 1.0 - omega
  for c = 1, cycles do
    for i = 2, n - 1 do
      local gi, gim, gip = g[i], g[i - 1], g[i + 1]
      for j = 2, n - 1 do
        gi[j] = f * (gim[j] + gip[j] + gi[j - 1] + gi[j + 1]) + om * gi[j]
      end
    end
  end
  local s = 0
  for i = 1, n do for j = 1, n do s = s + g[i][j] end end
  return s
end

local function montecarlo(n)
  local under = 0
  for i = 1, n do
    local x, y = rnd(), rnd()
    if x * x + y * y <= 1.0 then under = under + 1 end
  end
  return under / n * 4.0
end

local function sparse(n, nz, cycles)
  local x, y, val, col, row = {}, {}, {}, {}, {}
  for i = 1, n do x[i] = rnd(); y[i] = 0 end
  local per = floor(nz / n)
  row[1] = 1
  for r = 1, n do
    local rowr = row[r]
    local step = floor(r / per)
    if step < 1 then step = 1 end
    for i = 0, per - 1 do
      col[rowr + i] = (i * step) % n + 1
      val[rowr + i] = rnd()
    end
    row[r + 1] = rowr + per
  end
  for c = 1, cycles do
    for r = 1, n do
      local sum = 0
      for i = row[r], row[r + 1] - 1 do sum = sum + x[col[i]] * val[i] end
      y[r] = sum
    end
  end
  local s = 0
  for i = 1, n do s = s + y[i] end
  return s
end

local function lu(n, cycles)
  local a0 = {}
  for i = 1, n do local r = {} for j = 1, n do r[j] = rnd() end a0[i] = r end
  local s = 0
  for c = 1, cycles do
    local a = {}
    for i = 1, n do local r, src = {}, a0[i] for j = 1, n do r[j] = src[j] end a[i] = r end
    for j = 1, n do
      local jp, t = j, abs(a[j][j])
      for i = j + 1, n do
        local ab = abs(a[i][j])
        if ab > t then jp, t = i, ab end
      end
      if jp ~= j then a[j], a[jp] = a[jp], a[j] end
      local aj = a[j]
      if j < n then
        local recp = 1.0 / aj[j]
        for k = j + 1, n do a[k][j] = a[k][j] * recp end
      end
      for ii = j + 1, n do
        local ai = a[ii]
        local aij = ai[j]
        for jj = j + 1, n do ai[jj] = ai[jj] - aij * aj[jj] end
      end
    end
    for i = 1, n do s = s + a[i][i] end
  end
  return s
end

print(string.format("%.6f", fft(1024, 60)))
print(string.format("%.6f", sor(100, 100)))
print(string.format("%.6f", montecarlo(2000000)))
print(string.format("%.6f", sparse(1000, 5000, 200)))
print(string.format("%.6f", lu(60, 40)))
