-- Stands in for the settings reader: the system's own process 2, which
-- restarts the window manager and the root while the program runs, and the
-- root again in the frame the program ends. Restarted roots start it again:
-- those only send the settings.
send_message(1, {event = "settings", settings = {fullscreen = false}})
if pid() ~= 2 then return end
local function program()
  for _, p in ipairs(_get_process_list()) do
    if p.id > 3 and p.parent == 1 and p.prog ~= "/system/settings.lua" then return p end
  end
end
local frame, seen = 0, false
while true do
  frame = frame + 1
  local p = program()
  if p then seen = true end
  if frame == 20 then _kill_process(3, 1) end
  if frame == 40 then _kill_process(1, 1) end
  if seen and (not p or _process_state(p.id) ~= 0) then
    _kill_process(1, 1)
    return
  end
  flip()
end
