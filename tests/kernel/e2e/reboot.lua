-- A reboot rebuilds everything and hands out ids from 1 again.
-- expect: e2e reboot: first boot as 4
-- expect: e2e reboot: ok
local m
repeat
  m = _read_message()
  if not m then flip() end
until m
if m.boots == 1 then
  _printh("e2e reboot: first boot as " .. pid())
  _signal(34)
  while true do flip() end
end
local list = _get_process_list()
if pid() == 4 and list[1].id == 1 and _process_state(3) == 0 then
  _printh("e2e reboot: ok")
else
  _printh("e2e reboot: FAIL as " .. pid())
end
