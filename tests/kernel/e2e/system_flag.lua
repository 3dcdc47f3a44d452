-- Only the system makes system processes: a program that names a path
-- under /system/ gets an ordinary process, also after a restart.
-- expect: e2e system_flag: done
local me = pid()
local bad = false
local ok_as = load(fetch("/support/check.lua"), "=check")().ok_as("system_flag")
local function check(name, ok) if not ok_as(name, ok) then bad = true end end
_read_message()  -- the start-up message
check("program", stat(307) == 0)
local code = "send_message(" .. me .. ", {sys = stat(307)}) while true do flip() end"
local function answer()
  for i = 1, 30 do
    local m = _read_message()
    if m then return m end
    flip()
  end
end
local c = _create_process_from_code(code, "x", "/system/wm.lua")
local m = answer()
check("created", m and m.sys == 0 and m._flags == 0 and m._from == c)
_kill_process(c, 1)
m = answer()
check("restarted", m and m.sys == 0 and m._flags == 0 and m._from == c)
-- the system's own processes keep the flag through a restart by a program
_kill_process(3, 1)
for i = 1, 3 do flip() end
if not bad then _printh("e2e system_flag: done") end
