-- A helper that tries to restart the root in every frame, also the one in
-- which its program ends, is refused: the program is not taken to run on,
-- and the headless run ends when the program does.
-- expect: e2e helper_restart: done
local helper = _create_process_from_code(
  "while true do local ok, why = _kill_process(1, 1) if ok ~= false then _printh('FAIL helper_restart: allowed') end flip() end",
  "helper", "/apps/helper.lua")
for i = 1, 20 do flip() end
_printh("e2e helper_restart: done")
