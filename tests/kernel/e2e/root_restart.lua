-- Only the system restarts the root: a program's restart is refused, and
-- the root and the one window manager run on; the run ends when the
-- program does.
-- expect: e2e root_restart: done
local ok, why = _kill_process(1, 1)
for i = 1, 5 do flip() end
local wms = 0
for _, p in ipairs(_get_process_list()) do
  if p.prog == "/system/wm.lua" then wms = wms + 1 end
end
if ok == false and why == "a system process" and wms == 1 and _process_state(3) == 0 then
  _printh("e2e root_restart: done")
else _printh("FAIL root_restart: " .. wms .. " window managers, " .. tostring(why)) end
