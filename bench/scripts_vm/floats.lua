-- float maths: mandelbrot
local w, h, iter = 600, 400, 100
local count = 0
for y = 0, h - 1 do
  local ci = (y / h) * 2.0 - 1.0
  for x = 0, w - 1 do
    local cr = (x / w) * 3.0 - 2.0
    local zr, zi = 0.0, 0.0
    local k = 0
    while k < iter and zr * zr + zi * zi < 4.0 do
      zr, zi = zr * zr - zi * zi + cr, 2.0 * zr * zi + ci
      k = k + 1
    end
    if k == iter then count = count + 1 end
  end
end
print(count)
local s = 0.0
for i = 1, 2000000 do s = s + math.sin(i * 0.001) * math.sqrt(i) end
print(string.format("%.6f", s))
