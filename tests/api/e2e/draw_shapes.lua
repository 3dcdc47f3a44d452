-- Shapes: pixels inside, outside and on the edges, under clip and camera,
-- with fill patterns, colour tables, transparency and inverted fills.
-- expect: e2e draw_shapes: ok
local NAN, INF = math.huge - math.huge, math.huge
local C = load(fetch("/support/check.lua"), "=check")()
local check = C.eq
local t = userdata("u8", 16, 16)
-- one row of the target as hex digits (colours below 16)
local function row(y, x0, n)
  local v = {get(t, x0 or 0, y, n or 16)}
  for i = 1, #v do v[i] = string.format("%x", v[i] % 16) end
  return table.concat(v)
end
local function count(c)
  local n = 0
  for _, v in ipairs({get(t)}) do if v == c then n = n + 1 end end
  return n
end

-- a new process draws nothing through the pixel rule until the masks and
-- tables are set (the system sets them for its programs: cleared here as
-- they are in a new process); cls writes regardless
poke(0x5508, 0, 0, 0, 0)
_set_draw_target(t)
cls(3)
pset(1, 1, 7)
check("zero masks draw nothing", row(1, 0, 3), "333")
check("cls resets the cursor", peek4(0x54f0) .. peek4(0x54f4), "00")
poke(0x5508, 0x3f, 0x3f, 0x3f, 0x3f)
pal()

cls()
check("cls() is colour 0", count(0), 256)
pset(1, 1, 7)
check("pset", row(1, 0, 3), "070")
check("pget", pget(1, 1), 7)
check("pget outside", pget(-1, 0) .. pget(16, 0) .. pget(0, 16), "000")
check("pget needs two args", select("#", pget(1)), 0)
pset(16, 0, 9) pset(-1, 0, 9) pset(0, -1, 9)
check("pset outside", count(9), 0)

-- rectfill: corners inclusive, any order, clipped at the edges
cls()
rectfill(2, 3, 4, 5, 8)
check("rectfill rows", row(2, 0, 6) .. row(3, 0, 6) .. row(5, 0, 6) .. row(6, 0, 6), "000000" .. "008880" .. "008880" .. "000000")
cls()
rectfill(4, 5, 2, 3, 8)
check("rectfill swapped corners", count(8), 9)
cls()
rectfill(-5, -5, 100, 1, 2)
check("rectfill clipped by target", count(2), 32)
cls()
rectfill(-1e300, NAN, 1e300, INF, 2)
rectfill(math.mininteger, math.mininteger, math.maxinteger, math.maxinteger, 4)
check("rectfill with huge arguments stays inside", count(4), 256)

-- clip and camera
cls()
clip(4, 4, 4, 4)
rectfill(0, 0, 15, 15, 5)
check("clip limits rectfill", count(5), 16)
check("clip edges", row(3, 3, 6) .. row(4, 3, 6) .. row(7, 3, 6) .. row(8, 3, 6), "000000" .. "055550" .. "055550" .. "000000")
clip()
cls()
camera(-2, -3)
pset(0, 0, 6)
check("camera moves pset", row(3, 0, 4), "0060")
check("pget uses the camera", pget(0, 0), 6)
camera(2, 0)
rectfill(0, 0, 3, 0, 1)
check("camera moves rectfill left", row(0, 0, 4), "1100")
camera()

-- fill patterns pick the secondary colour where the pattern bit is set
cls()
fillp(0x5a5a)
rectfill(0, 0, 7, 1, 0x0b0c)
check("fill pattern row 0", row(0, 0, 8), "cbcbcbcb")
check("fill pattern row 1", row(1, 0, 8), "bcbcbcbc")
fillp()
-- colour tables: pal remaps, palt makes colours transparent for sprites
cls()
pal(8, 12)
rectfill(0, 0, 1, 0, 8)
check("pal remaps a drawing colour", row(0, 0, 2), "cc")
pal()
-- shape target mask 0 and colour 0 row identity: colour 0 leaves pixels
cls(4)
rectfill(0, 0, 3, 0, 0)
check("colour 0 is transparent in table 0", row(0, 0, 4), "4444")

-- inverted fills cover what lies outside
cls()
rectfill(4, 4, 11, 11, 3 | (1 << 35))
check("inverted rectfill", count(3), 256 - 64)
check("inverted rectfill inside", row(4, 3, 10), "3000000003")
cls()
circfill(8, 8, -1, 2 | (1 << 35))
check("inverted negative circle fills", count(2), 256)
cls()
circ(8, 8, -1, 2)
circfill(8, 8, -1, 2)
check("negative radius draws nothing", count(2), 0)

-- circles: symmetric, radius default 4
cls()
circfill(8, 8, nil, 7)
check("circfill default radius", row(8, 3, 11), "07777777770")
check("circfill top", row(4, 6, 5), "07770")
cls()
circ(8, 8, 3, 7)
check("circ ring", row(8, 4, 9), "070000070")
check("circ is hollow", pget(8, 8), 0)
cls()
circfill(8, 8, 1e300, 1)
check("huge circfill covers the target", count(1), 256)
cls()
circ(8, 8, math.maxinteger, 1)
check("huge circ misses the target", count(1), 0)
cls()
oval(2, 4, 13, 9, 6)
check("oval left and right", pget(2, 6) .. pget(13, 6), "66")
cls()
ovalfill(2, 4, 13, 9, 6)
check("ovalfill middle row", row(6, 1, 14), "06666666666660")

-- lines and the line state
cls()
line(0, 0, 5, 0, 9)
check("line", row(0, 0, 7), "9999990")
cls()
line(0, 0, 5, 5, 1)
line(9, 5)
check("line continues from the last end", row(5, 4, 7), "0111110")
cls()
line()
line(10, 10)
check("after line() the first point only moves", count(1), 0)
line(14, 10)
check("then it draws", row(10, 9, 7), "0111110")
cls()
line(-1e18, 3, 1e18, 3, 5)
check("long line clipped", count(5), 16)

-- rect outlines
cls()
rect(5, 5, 5, 5, 4)
check("rect of one pixel", count(4), 1)
cls()
rect(0, 0, 9, 1, 4)
check("rect two rows", count(4), 20)
cls()
rect(2, 2, 6, 6, 4)
check("rect outline", row(2, 1, 7) .. row(4, 1, 7), "0444440" .. "0400040")

-- batches
local b = userdata("f64", 3, 4)
set(b, 0, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4)
cls()
pset(b)
check("pset batch", row(0, 0, 1) .. row(1, 1, 1) .. row(2, 2, 1) .. row(3, 3, 1), "1234")
cls()
color(9)
pset(b, 0, 4, 2)
check("pset batch without colours uses the pen", count(9), 4)
cls()
pset(b, 0, 1000000)
check("rows past the end stop", count(1) + count(2) + count(3) + count(4), 4)
cls()
pset(b, -3, 4, 3, 3)
pset(b, 0, 4, 3, -3)
pset(b, 11, 4, 3, 3)
check("batches never read outside the array", count(1) + count(2) + count(3), 1)
local rb = userdata("f64", 5, 2)
set(rb, 0, 0, 0, 0, 1, 1, 7, 14, 14, 15, 15, 8)
cls()
rectfill(rb)
check("rectfill batch", count(7) .. "," .. count(8), "4,4")
local cb = userdata("f64", 2, 1)
set(cb, 0, 0, 8, 8)
cls()
color(5)
circfill(cb)
check("circfill batch default radius", row(8, 3, 11), "05555555550")

if C.fails == 0 then _printh("e2e draw_shapes: ok") else _printh("e2e draw_shapes: FAIL " .. C.fails) end
