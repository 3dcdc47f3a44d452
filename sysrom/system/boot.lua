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
-- stand-in display: palette, display map, a drawing, then events to stdout
local rgb = {0x000000, 0x1d2b53, 0x7e2553, 0x008751, 0xab5236, 0x5f574f, 0xc2c3c7, 0xfff1e8}
for i = 0, 63 do
  poke4(0x5000 + i * 4, rgb[i % 8 + 1])
  poke(0x5480 + i, i)
end
poke2(0x5478, 480)
poke2(0x547a, 270)
-- a frame and a bar across the 480x270 video memory at 0x10000
memset(0x10000, 1, 480 * 270)
for y = 100, 169 do memset(0x10000 + y * 480 + 40, 7, 400) end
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

local app_id, exit_when_done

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
  if app_id and exit_when_done and _process_state(app_id) ~= 0 then _signal(33) end
  flip()
end
