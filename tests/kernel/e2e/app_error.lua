-- An error in an app reaches process 3 as events; the machine runs on.
-- expect: content="*runtime error"
-- expect: e2e boom
-- expect: e2e app_error: ok
local child = _create_process_from_code("flip() error('e2e boom')", "bad", "/apps/bad.lua")
for i = 1, 10 do flip() end
if _process_state(child) == -1 and _process_state(pid()) == 0 then
  _printh("e2e app_error: ok")
else
  _printh("e2e app_error: FAIL state " .. _process_state(child))
end
