-- A process that never yields on its own does not stop a sibling that flips.
-- expect: e2e spin_vs_flip: ok
local me = pid()
_create_process_from_code("while true do end", "spinner", "/apps/spinner.lua")
_create_process_from_code("local n = 0 while true do n = n + 1 send_message(" .. me .. ", {n = n}) flip() end",
  "flipper", "/apps/flipper.lua")
local count = 0
for i = 1, 30 do
  flip()
  local m = _read_message()
  while m do
    if m.n then count = m.n end
    m = _read_message()
  end
end
if count >= 20 then
  _printh("e2e spin_vs_flip: ok")
else
  _printh("e2e spin_vs_flip: FAIL flipper reached " .. count)
end
