-- A program that restarts the root runs on under the restarted root, with
-- the one window manager, and the run ends when the program does.
-- expect: e2e root_restart: done
_kill_process(1, 1)
for i = 1, 5 do flip() end
local wms = 0
for _, p in ipairs(_get_process_list()) do
  if p.prog == "/system/wm.lua" then wms = wms + 1 end
end
if wms == 1 and _process_state(3) == 0 then _printh("e2e root_restart: done")
else _printh("FAIL root_restart: " .. wms .. " window managers") end
