-- Printing on the draw target and copying another process's display.
-- expect: e2e print_video: ok
-- expect: bare process: print 0
local NAN, INF = math.huge - math.huge, math.huge
local C = load(fetch("/support/check.lua"), "=check")()
local check = C.eq
local function all(...) local t = table.pack(...) for i = 1, t.n do t[i] = tostring(t[i]) end return table.concat(t, ",") end

-- without a target print does nothing (in a process started bare: the
-- system gives its programs a target)
-- (the head puts itself in front of the code of the processes a program
-- starts; the function it wraps starts one bare)
local create_bare = _create_process_from_code
for i = 1, 16 do
  local name, v = debug.getupvalue(_create_process_from_code, i)
  if name == "create" then create_bare = v end
end
create_bare([[_printh("bare process: print " .. select("#", _print_twscii("x")))]],
  "bare", "/apps/bare.lua")
flip()
flip()
local t = userdata("u8", 64, 32)
_set_draw_target(t)
poke(0x5508, 0x3f, 0x3f, 0x3f, 0x3f)
pal()
-- a tiny font at 0x4000 in place of the system's: 4 wide, 6 high; glyph
-- "A" a solid 3 x 5 block
memset(0x4000, 0, 0x1000)
poke(0x4000, 4, 4, 6)
poke(0x4000 + 65 * 8, 7, 7, 7, 7, 7)
poke(0x5f56, 0x40)

cls()
check("extent after one glyph and the newline", all(_print_twscii("A", 2, 3, 9)), "6,9")
check("glyph pixels", all(get(t, 1, 3, 5)), "0,9,9,9,0")
check("glyph below", all(get(t, 2, 8, 4)), "0,0,0,0")
check("cursor after print", peek4(0x54f0) .. "," .. peek4(0x54f4), "2,9")
check("margin", peek4(0x54f8), 2)
check("print continues at the cursor", all(_print_twscii("AA")), "10,15")
check("a lone x is ignored", all(_print_twscii("A", 40)), "6,21")
check("nil x keeps the cursor x", all(_print_twscii("", nil, 0)), "2,6")
check("empty text returns two numbers", select("#", _print_twscii("")), 2)
cls()
camera(-10, 0)
_print_twscii("A", 0, 0, 7)
camera()
check("print applies the camera", get(t, 10, 0) .. get(t, 0, 0), "70")
cls()
clip(0, 0, 2, 32)
_print_twscii("AAA", 0, 0, 7)
clip()
check("print is clipped", all(get(t, 0, 0, 6)), "7,7,0,0,0,0")
poke(0x5f36, 4)
check("no newline when asked", all(_print_twscii("A", 0, 0)), "4,0")
poke(0x5f36, 0)
cls()
_print_twscii("A", 0, 0, 0x0c07 | (1 << 32) | (0x8000 << 16))
check("colour argument sets the pen", peek2(0x550c), 0x0c07)
fillp()
-- a solid background is filled as rectfill fills the cell: under a zero
-- target mask the table entry is masked by the read mask
poke(0x8000, 0x16)
poke(0x5508, 0x0f, 0xff, 0xff, 0)
poke(0x5f58, 0x11)
cls(0xaa)
_print_twscii(" ", 0, 0, 0)
local printed = all(get(t, 0, 0, 5))
cls(0xaa)
rectfill(0, 0, 3, 5, 0)
check("solid background as rectfill", printed, all(get(t, 0, 0, 5)))
check("solid background under the read mask", printed, "6,6,6,6,170")
poke(0x5f58, 0)
poke(0x5508, 0x3f, 0x3f, 0x3f, 0x3f)
pal()
-- huge and odd arguments
for _, a in ipairs({{"A", 1e300, -1e300}, {"A", NAN, NAN}, {"A", INF, -INF}, {"A", math.maxinteger, math.mininteger},
                    {"\1\57A\6c", 0, 0}, {"\6!5f56\0", 0, 0}, {"\6j99\6w\6tA", 0, 0}, {123, 0, 0}, {{}, 0, 0}}) do
  local n = select("#", _print_twscii(table.unpack(a)))
  check("odd print returns", n == 2 or n == 0, true)
end
poke(0x5f56, 0x40)

-- process video: a child draws into its own video memory
local code = [[
poke2(0x5478, 8, 4)
for i = 0, 31 do poke(0x10000 + i, i) end
while true do flip() end
]]
local child = _create_process_from_code(code, "child", "/apps/child.lua")
for i = 1, 3 do flip() end
check("display size", all(_get_process_display_size(child)), "8,4")
check("display size of nobody", all(_get_process_display_size(9999)), "0,0")
cls()
_blit_process_video(child)
check("whole display copied", all(get(t, 0, 3, 8)), "24,25,26,27,28,29,30,31")
check("nothing past the display", get(t, 8, 0) .. get(t, 0, 4), "00")
cls()
_blit_process_video(child, 2, 1, 3, 2, 10, 20)
check("rectangle copied", all(get(t, 10, 20, 3)) .. "|" .. all(get(t, 10, 21, 3)), "10,11,12|18,19,20")
cls()
_blit_process_video(child, -2, -1, 100, 100, 0, 0)
check("source cut to the display", get(t, 2, 1) .. "," .. get(t, 9, 4) .. "," .. get(t, 10, 1), "0,31,0")
cls()
clip(1, 0, 2, 1)
_blit_process_video(child)
clip()
check("copy clipped", all(get(t, 0, 0, 4)), "0,1,2,0")
cls()
for _, a in ipairs({{1e300, 1e300, 1e300, 1e300, -1e300, -1e300}, {NAN, NAN, NAN, NAN, NAN, NAN},
                    {math.mininteger, math.maxinteger, math.maxinteger, math.mininteger, 0, 0}}) do
  _blit_process_video(child, table.unpack(a))
end
check("odd copies stay inside", t:width(), 64)
check("no such process", select("#", _blit_process_video(9999)), 0)
check("fractional pid names nobody", select("#", _blit_process_video(child + 0.5)), 0)

if C.fails == 0 then _printh("e2e print_video: ok") else _printh("e2e print_video: FAIL " .. C.fails) end
