-- the game of life on a wrapping board; rows drawn as strings now and then
local W, H = 120, 80
local function new_board()
  local b = {}
  for y = 1, H do local row = {} for x = 1, W do row[x] = 0 end b[y] = row end
  return b
end
local cur, nxt = new_board(), new_board()
local seed = 1
for y = 1, H do for x = 1, W do
  seed = (seed * 16807) % 2147483647
  cur[y][x] = seed % 3 == 0 and 1 or 0
end end
local function step(a, b)
  for y = 1, H do
    local up, row, down = a[y == 1 and H or y - 1], a[y], a[y == H and 1 or y + 1]
    local out = b[y]
    for x = 1, W do
      local l, r = x == 1 and W or x - 1, x == W and 1 or x + 1
      local n = up[l] + up[x] + up[r] + row[l] + row[r] + down[l] + down[x] + down[r]
      if n == 3 or (n == 2 and row[x] == 1) then out[x] = 1 else out[x] = 0 end
    end
  end
end
local function draw(b)
  local h = 0
  for y = 1, H do
    local cells = {}
    for x = 1, W do cells[x] = b[y][x] == 1 and "#" or "." end
    local line = table.concat(cells)
    for i = 1, #line, 8 do h = (h * 7 + line:byte(i)) % 1000003 end
  end
  return h
end
local h = 0
for gen = 1, 800 do
  step(cur, nxt)
  cur, nxt = nxt, cur
  if gen % 10 == 0 then h = (h + draw(cur)) % 1000003 end
end
local alive = 0
for y = 1, H do for x = 1, W do alive = alive + cur[y][x] end end
print(string.format("%d %d", alive, h))
