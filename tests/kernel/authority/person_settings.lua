-- The person said no network: a download asked for on the program's first
-- line is refused, and neither the program nor a helper it starts can turn
-- the setting on; a program may still ask for fullscreen.
-- settings-pod: --[[fod]]\n{network_access=false,volume=100}
-- never-fetched: /hello.txt
-- expect: e2e person_settings: done
local first = table.pack(_fetch_remote("@BASE@hello.txt"))
local function check(name, ok) if not ok then _printh("FAIL person_settings: " .. name) end end
local function refused(r) return r.n == 2 and r[1] == nil and r[2] == "no network access" end
check("first line refused", refused(first))

_apply_system_settings({network_access = true})
check("turned on by the program", refused(table.pack(_fetch_remote("@BASE@hello.txt"))))
local helper = _create_process_from_code(
  "_apply_system_settings({network_access = true, volume = 256}) while true do flip() end", "helper", "/apps/h.lua")
for i = 1, 3 do flip() end
_kill_process(helper)
check("turned on by a helper", refused(table.pack(_fetch_remote("@BASE@hello.txt"))))
-- the download later in the run is refused too
for i = 1, 10 do flip() end
check("later", refused(table.pack(_fetch_remote("@BASE@hello.txt"))))
_apply_system_settings({fullscreen = true})
_apply_system_settings({fullscreen = false})
-- time for a download that did start to reach the server
for i = 1, 120 do flip() end
_printh("e2e person_settings: done")
