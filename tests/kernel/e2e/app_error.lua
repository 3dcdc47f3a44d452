-- An error in a process the program started reaches process 3, which prints
-- it readably; the machine runs on.
-- expect: runtime error: bad:1: e2e boom
-- expect: e2e app_error: ok
local child = _create_process_from_code("flip() error('e2e boom')", "bad", "/apps/bad.lua")
for i = 1, 10 do flip() end
if _process_state(child) == -1 and _process_state(pid()) == 0 then
  _printh("e2e app_error: ok")
else
  _printh("e2e app_error: FAIL state " .. _process_state(child))
end
