--[[ stand-in system: the root process.
  starts the window manager (2) and the display process (3), runs the
  start-up program named on the command line, and gives every other live
  process a slice each frame. ]]

local WM = [==[
-- stand-in window manager: keeps a frame count and yields every frame
local frames = 0
while true do
  frames = frames + 1
  flip()
end
]==]

local DISPLAY = [==[
-- stand-in display: draws its screen with the drawing API into an array
-- mapped over its video memory, then prints events to stdout
local font = [[
0606080000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000040e0e0e1f000400
00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000
080c0e0f0e0c080002060e1e0e06020000040e1f0000000000001f0e04000000001f1f1f1f1f0000001f1111111f0000000e1f1f1f0e0000000e1111110e0000
000a1f1f0e040000001008050200000000110a040a1100001f1f1f1f1f1f1f001f1f1f0000000000000000001f1f1f00150a150a150a15000000000400000000
000000000000000004040404040004000a0a0000000000000a0a1f0a1f0a0a00041e050e140f0400031308040219180006090502150916000404000000000000
080402020204080002040808080402000004150e150400000004041f04040000000000000c0402000000001f0000000000000000000606000010080402010000
0e11191513110e000406040404040e000e11100804021f001f08040810110e00080c0a091f0808001f010f1010110e000c02010f11110e001f10080402020200
0e11110e11110e000e11111e1008060000060600060600000006060006040200080402010204080000001f001f00000002040810080402000e11100804000400
0e11101615150e000e11111f111111000f11110f11110f000e11010101110e0007091111110907001f01010f01011f001f01010f010101000e11011d11111e00
1111111f111111000e04040404040e001c0808080809060011090503050911000101010101011f00111b15151111110011111315191111000e11111111110e00
0f11110f010101000e111111150916000f11110f050911001e01010e10100f001f040404040404001111111111110e0011111111110a04001111111515150a00
11110a040a1111001111110a040404001f10080402011f000e02020202020e0000010204081000000e08080808080e00040a1100000000000000000000001f00
020400000000000000000e101e111e0001010d1311110f0000000e0101110e001010161911111e0000000e111f010e000c12020702020200001e11111e100e00
01010d13111111000400060404040e0008000c080809060001010905030509000604040404040e0000000b151511110000000d131111110000000e1111110e00
00000f110f010100000016191e10100000000d130101010000000e010e100f000202070202120c00000011111119160000001111110a04000000111115150a00
0000110a040a1100000011111e100e0000001f0804021f000804040204040800040404040404040002040408040402000000021508000000150a150a150a1500
]]
font = font:gsub("%s", "")
for i = 0, #font // 2 - 1 do poke(0x4000 + i, tonumber(font:sub(2 * i + 1, 2 * i + 2), 16)) end
poke(0x5f56, 0x40)
poke(0x5508, 0x3f, 0x3f, 0x3f, 0x3f) -- read, write, sprite and shape masks
pal()
poke2(0x5478, 480)
poke2(0x547a, 270)
local screen = userdata("u8", 480, 270)
_map_ram(screen, 0x10000)
_set_draw_target(screen)

cls(1)
rectfill(0, 0, 479, 10, 6)
_print_twscii("fernwick  stand-in display", 4, 2, 5)
rect(8, 18, 471, 261, 13)
-- a planet with a ring
circfill(120, 130, 56, 12)
circfill(100, 120, 6, 7)
oval(40, 116, 200, 144, 10)
line(20, 250, 230, 24, 9)
-- a patterned panel
fillp(0x5a5a)
rectfill(250, 30, 460, 110, 0x0d02)
fillp()
rect(250, 30, 460, 110, 7)
-- a sprite, plain and stretched
local smile = userdata("[gfx]080800aaaa000aaaaaa0aa1aa1aaaaaaaaaaa1aaaa1aaa1111aa0aaaaaa000aaaa00")
_set_spr(1, smile)
for i = 0, 4 do spr(1, 270 + i * 14, 60) end
sspr(1, 0, 0, 8, 8, 370, 40, 48, 48)
-- a map of sprites and a textured line
local map = userdata("i16", 8, 2)
for i = 0, 15 do set(map, i % 8, i // 8, 1 + (i % 2) * 0x4000) end
poke(0x550e, 8, 8)
_draw_map(map, 0, 0, 260, 130)
tline3d(smile, 260, 160, 459, 160, 0, 3, 8, 3)
for y = 0, 5 do _print_twscii("line " .. y .. ": the quick brown fox", 260, 176 + y * 9, 7 + y) end
_signal(37)
_printh("[p3] display ready")
while true do
  local m = _read_message()
  while m do
    _printh("[p3] " .. fod(m))
    m = _read_message()
  end
  flip()
end
]==]

_create_process_from_code(WM, "wm", "/system/wm.lua")
_create_process_from_code(DISPLAY, "display", "/system/display.lua")

local app_id, exit_when_done, closing

local function take_messages()
  local m = _read_message()
  while m do
    if m.event == "startup" then
      exit_when_done = m.headless
      local name = tostring(m.path):match("([^/]+)$") or "app"
      if m.code then app_id = _create_process_from_code(m.code, name, m.path) end
      if app_id then
        m.code = nil
        send_message(app_id, m)
      elseif exit_when_done then
        _printh("** could not start " .. tostring(m.path))
        _signal(33)
      end
    end
    m = _read_message()
  end
end

while true do
  take_messages()
  local list = _get_process_list()
  if #list > 1 then
    local share = 0.9 / (#list - 1)
    for i = 1, #list do
      local id = list[i].id
      if id ~= 1 then _run_process_slice(id, share) end
    end
  end
  -- the display process gets one more slice to print what the program's
  -- end left in its inbox (an error report, say) before the run ends
  if closing then _signal(33) end
  if app_id and exit_when_done and _process_state(app_id) ~= 0 then closing = true end
  flip()
end
