-- A small program for `bash dev.sh run`: a ball bounces around the screen
-- with a click of sound at each wall; the arrow keys move the square, and
-- Z and X play notes. In a window it runs until the window is closed;
-- headless (no keys to press) it plays a short tune by itself for three
-- seconds, prints what it did and ends.
local headless = stat(315) == 1
local x, y, dx, dy = 240, 100, 3, 2
local px, py = 220, 200
local scale = {57, 59, 61, 62, 64, 66, 68, 69}  -- A major, from A 440
local step, bounces, notes, click_off = 1, 0, 0, 0

local function play(pitch)
  note(pitch, 0, 48, 0, 0, 0)
  notes = notes + 1
  if headless then _printh(string.format("frame %3d: note %d", flr(t() * 60), pitch)) end
end

local function click()
  note(33 + bounces % 12, 0, 32, 0, 0, 1)
  click_off = 4
  bounces = bounces + 1
end

for frame = 1, headless and 180 or math.huge do
  -- keys
  if btn(0) then px = px - 3 end
  if btn(1) then px = px + 3 end
  if btn(2) then py = py - 3 end
  if btn(3) then py = py + 3 end
  px, py = mid(0, px, 440), mid(12, py, 230)
  if btnp(4) then play(scale[step]) step = step % #scale + 1 end
  if btnp(5) then play(scale[#scale + 1 - step]) step = step % #scale + 1 end
  if headless and frame % 20 == 0 then play(scale[step]) step = step % #scale + 1 end
  if headless and frame % 20 == 10 then note(255, 255, 255, 255, 0, 0) end

  -- the ball
  x, y = x + dx, y + dy
  if x < 8 or x > 471 then dx = -dx click() end
  if y < 20 or y > 261 then dy = -dy click() end
  if click_off > 0 then
    click_off = click_off - 1
    if click_off == 0 then note(255, 255, 255, 255, 0, 1) end
  end

  cls(1)
  rectfill(0, 0, 479, 10, 5)
  _print_twscii("fernwick demo   arrows: move the square   z, x: notes", 4, 2, 7)
  rect(0, 11, 479, 269, 13)
  circfill(x, y, 8, 8 + bounces % 8)
  rectfill(px, py, px + 39, py + 39, 12)
  _print_twscii(bounces .. " bounces, " .. notes .. " notes", 4, 258, 6)
  flip()
end

note()
_printh(string.format("demo: %d frames, %d bounces, %d notes played; ball at %d,%d",
  flr(t() * 60), bounces, notes, x, y))
