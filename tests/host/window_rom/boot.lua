--[[ test system for the window run: applies the settings as they stand
  (which opens the window), an idle process 2, a display process 3 that
  draws a fixed picture, and an exit after 330 frames. ]]

_apply_system_settings({})

local IDLE = "while true do flip() end"

local DISPLAY = [==[
for i = 0, 63 do poke(0x5480 + i, i) end
poke4(0x5000 + 4 * 1, 0x204080)           -- bank 0: background
poke4(0x5000 + 4 * 2, 0xe0c040)           -- bank 0: the box
poke4(0x5000 + 4 * (64 + 1), 0x802040)    -- bank 1: background of the bottom lines
poke4(0x5000 + 4 * (64 + 2), 0x40e080)
for b = 50, 67 do poke(0x5400 + b, 0x55) end  -- lines 200-269 use bank 1
poke2(0x5478, 480)
poke2(0x547a, 270)
memset(0x10000, 1, 480 * 270)
for y = 60, 139 do memset(0x10000 + y * 480 + 100, 2, 280) end
_signal(37)
while true do flip() end
]==]

_create_process_from_code(IDLE, "idle", "/system/idle.lua")
_create_process_from_code(DISPLAY, "display", "/system/display.lua")

local frames = 0
while true do
  local list = _get_process_list()
  for i = 1, #list do
    if list[i].id ~= 1 then _run_process_slice(list[i].id, 0.4) end
  end
  frames = frames + 1
  if frames == 330 then _signal(33) end
  flip()
end
