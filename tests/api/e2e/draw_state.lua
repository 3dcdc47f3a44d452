-- Draw state: clip, camera, pen, cursor, fill patterns, palettes and
-- transparency, and the colour-argument bits.
-- expect: e2e draw_state: ok
-- expect: bare process: clip 0, camera 2
local NAN, INF = math.huge - math.huge, math.huge
local C = load(fetch("/support/check.lua"), "=check")()
local check = C.eq
local function bytes(addr, n)
  local t = {peek(addr, n)}
  for i = 1, #t do t[i] = string.format("%02x", t[i]) end
  return table.concat(t, " ")
end

-- without a target clip and fillp do nothing; camera and color work (in a
-- process started bare: the system gives its programs a target)
-- (the head puts itself in front of the code of the processes a program
-- starts; the function it wraps starts one bare)
local create_bare = _create_process_from_code
for i = 1, 16 do
  local name, v = debug.getupvalue(_create_process_from_code, i)
  if name == "create" then create_bare = v end
end
create_bare([[_printh("bare process: clip " .. select("#", clip(1, 2, 3, 4)) ..
  ", camera " .. select("#", camera(3, 4)))]], "bare", "/apps/bare.lua")
flip()
flip()

local t = userdata("u8", 120, 120)
_set_draw_target(t)
check("set target clip regs", bytes(0x5528, 8), "00 00 00 00 78 00 78 00")
local l, tp, w, h, empty = clip()
check("clip() results", table.concat({l, tp, w, h, tostring(empty)}, ","), "0,0,120,120,false")

clip(0, 0, 15, 15)
l, tp, w, h, empty = clip(10, 10, 20, 20, true)
check("intersect results", table.concat({l, tp, w, h, tostring(empty)}, ","), "0,0,15,15,false")
l, tp, w, h = clip()
check("intersected rect", table.concat({l, tp, w, h}, ","), "10,10,5,5")
clip(-100, 0, 50, 50)
l, tp, w, h, empty = clip()
check("negative clip is empty", tostring(empty), "false")
check("negative clip rect", w, 0)
clip(100, 100, 50, 50)
l, tp, w, h = clip()
check("clip cut by target", table.concat({l, tp, w, h}, ","), "100,100,20,20")
-- huge and non-finite arguments stay inside the target
for _, v in ipairs({1e300, -1e300, NAN, INF, -INF, math.maxinteger, math.mininteger}) do
  clip(v, v, v, v)
  l, tp, w, h = clip()
  check("clip " .. tostring(v), l >= 0 and tp >= 0 and l + w <= 120 and tp + h <= 120, true)
end
clip()
poke2(0x552c, 0xffff)
pset(0, 0, 0)
l, tp, w, h = clip(0, 0, 1, 1)
check("register 0xffff reaches the edge", w, 120)
clip()

-- the clip rectangle follows the target itself, not the last one derived
local big = userdata("u8", 200, 200)
_set_draw_target(big)
clip(0, 0, 150, 150)
local small = userdata("u8", 40, 40)
_set_draw_target(small)
poke2(0x5528, 0, 0, 150, 150)
l, tp, w, h = clip(0, 0, 1, 1)
check("clip cut to the new target", w .. "x" .. h, "40x40")
-- a target reshaped in place is drawn only within its new shape
local shaped = userdata("u8", 64, 64)
_map_ram(shaped, 0x80000)  -- keeps a view of all 4096 bytes
_set_draw_target(shaped)
poke(0x5508, 0x3f, 0x3f, 0x3f, 0x3f)
pal()
shaped:mutate("u8", 8, 8)
rectfill(0, 0, 100, 100, 7)
circfill(4, 4, 50, 7)
cls(7)
local sevens = 0
for _, v in ipairs({peek(0x80000, 4096)}) do if v == 7 then sevens = sevens + 1 end end
check("drawing kept to the reshaped target", sevens, 64)
_set_draw_target(t)
clip()

check("camera returns previous", table.concat({camera(10, 20)}, ","), "0,0")
check("camera() returns and resets", table.concat({camera()}, ","), "10,20")
check("camera regs", peek4(0x5510) .. "," .. peek4(0x5514), "0,0")

color(0x12345)
check("color masks to 16 bits", peek2(0x550c), 0x2345)
color()
check("color default", peek2(0x550c), 6)
cursor(7, 9, 0x0c07)
check("cursor", peek4(0x54f0) .. "," .. peek4(0x54f4) .. "," .. peek2(0x550c), "7,9,3079")
cursor("5", "6", "12")
check("numeric strings are not colours", peek2(0x550c), 0x0c07)

fillp(0x8000)
check("fillp 0x8000", bytes(0x5500, 8), "11 00 00 00 11 00 00 00")
fillp(0x5a5a)
check("fillp 0x5a5a", bytes(0x5500, 8), "aa 55 aa 55 aa 55 aa 55")
fillp(1, 2, 3, 4, 5, 6, 7, 8)
check("fillp rows", bytes(0x5500, 8), "80 40 c0 20 a0 60 e0 10")
fillp()
check("fillp()", bytes(0x5500, 8), "00 00 00 00 00 00 00 00")
pset(0, 0, 0x0c07 | (0x5a5a << 16) | (1 << 32))
check("colour arg pattern", bytes(0x5500, 8), "aa 55 aa 55 aa 55 aa 55")
check("colour arg pen", peek2(0x550c), 0x0c07)
fillp()
pset(0, 0, 7 | (1 << 35))
check("bit 35 leaves the pattern", bytes(0x5500, 8) .. " " .. peek2(0x550c), "00 00 00 00 00 00 00 00 7")

pal()
check("pal() palettes", peek4(0x5004), 0x1d2b53)
check("pal() display map", peek(0x5480 + 9), 9)
check("pal() table 0 row 0", bytes(0x8000, 4), "00 01 02 03")
check("pal() table 0 row 1", bytes(0x8040, 2), "c1 c1")
check("pal() table 2", bytes(0xa000 + 5 * 64, 3), "80 81 82")
pal(8, 12)
check("pal(8, 12)", bytes(0x8000 + 8 * 64, 2), "cc cc")
pal(8 | 0x40, 12)
check("pal in table 1", bytes(0x9000 + 8 * 64, 2), "cc cc")
pal(3, 0x123456, 2)
pal(67, 0x654321, 2)
check("pal rgb entries", peek4(0x500c) .. "," .. peek4(0x510c), 0x123456 .. "," .. 0x654321)
pal(5, 9, 1)
check("pal display map", peek(0x5485), 9)
pal({[2] = 14, [3] = 15.5, x = 1}, 1)
check("pal table form", peek(0x5482) .. "," .. peek(0x5483), "14,0")
pal(1e300, INF, NAN)
pal(math.maxinteger, math.mininteger, 2)
check("pal stays in range", peek4(0x53fc), 0)

pal()
palt()
check("palt() row 0", bytes(0x8000, 3), "00 01 02")
check("palt() row 1", bytes(0x8040, 2), "c1 c1")
palt(0)
check("palt(0)", bytes(0x8000, 2), "c0 c0")
palt(5, true)
check("palt(5, true)", bytes(0x8000 + 5 * 64, 3), "00 01 02")
pal()
check("pal() restores rows", bytes(0x8000 + 5 * 64, 2), "c5 c5")
palt(0x40)
check("palt(0x40) rewrites table 1", bytes(0x9000 + 1 * 64, 2), "c1 c1")
palt(0x47, true)
check("palt bank", bytes(0x9000 + 7 * 64, 2), "40 41")

if C.fails == 0 then _printh("e2e draw_state: ok") else _printh("e2e draw_state: FAIL " .. C.fails) end
