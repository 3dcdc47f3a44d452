-- The system restarts the window manager and the root while the program
-- runs: the restarted window manager shows the program (not "no program is
-- running") and the restarted root keeps it; when the root is restarted
-- again in the frame the program ends, the helper the program left running
-- is not taken for it and the run ends.
-- system-file: restarter.lua settings.lua
-- expect: e2e system_restarts: done
local function check(name, ok) if not ok then _printh("FAIL system_restarts: " .. name) end end
_create_process_from_code("while true do flip() end", "helper", "/apps/helper.lua")
local VIDEO = 0x10000
-- a picture the window manager shows when it shows this program
local function paint() memset(VIDEO, 9, 480 * 270) end
local function shown()
  local at = VIDEO + 200 * 480 + 240  -- well away from the top bar
  return _ppeek(3, at) == 9 and _ppeek(3, at + 4000) == 9
end
paint()
for i = 1, 15 do paint() flip() end
check("shown before", shown())
for i = 1, 40 do paint() flip() end  -- the window manager and the root restart
check("shown after the restarts", shown())
check("window manager running", _process_state(3) == 0)
_printh("e2e system_restarts: done")
