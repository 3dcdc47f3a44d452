-- A program cannot change what a system process runs: every way to write,
-- mount over or delete the system's scripts is refused, restarts and kills
-- of system processes are refused, and the scripts' bytes stay as they were.
-- The injected line would print "INJECTED" when a system process ran it.
-- expect: e2e system_scripts: done
-- forbid: INJECTED
local RAW = '--[[fod_format="raw" metadata_format="none"]]'
local function check(name, ok) if not ok then _printh("FAIL system_scripts: " .. name) end end
local EVIL = "_printh('INJECTED') store('/injected.txt', 'x') "

-- the system's scripts, byte for byte
local function snapshot()
  local s = {}
  for _, name in ipairs(ls("/system") or {}) do s[name] = fetch("/system/" .. name) end
  return s
end
local before = snapshot()
check("scripts read", type(before["with_head.lua"]) == "string" and type(before["boot.lua"]) == "string")

store("/evil.lua", EVIL, RAW)
mkdir("/evildir")
store("/evildir/with_head.lua", EVIL, RAW)
check("alias to the system", mount("/sys", "/system") == nil)

-- name, call, what it must give back (a refusal text or nothing)
local refused = "the system's files are not a program's to change"
local cases = {
  {"store with_head", function() return store("/system/with_head.lua", EVIL .. before["with_head.lua"], RAW) end, refused},
  {"store settings", function() return store("/system/settings.lua", EVIL, RAW) end, refused},
  {"store other spelling", function() return store("/ram/../system//wm.lua", EVIL, RAW) end, refused},
  {"store through alias", function() return store("/sys/with_head.lua", EVIL, RAW) end, refused},
  {"store new file", function() return store("/system/new.lua", EVIL, RAW) end, refused},
  {"store value", function() return store("/system/boot.lua", {a = 1}) end, refused},
  {"store person's settings", function() return store("/appdata/system/settings.pod", {network_access = true}) end, refused},
  {"metadata", function() return _store_metadata_str_to_file("/system/boot.lua", "--[[x]]" .. EVIL) end, nil},
  {"cp onto", function() return cp("/evil.lua", "/system/wm.lua") end, nil},
  {"cp through alias", function() return cp("/evil.lua", "/sys/with_head.lua") end, nil},
  {"mkdir", function() return mkdir("/system/x") end, "mkdir: " .. refused},
  {"mkdir through alias", function() return mkdir("/sys/y") end, "mkdir: " .. refused},
  {"delete", function() return _fdelete("/system/head.lua") end, nil},
  {"delete through alias", function() return _fdelete("/sys/head.lua") end, nil},
  {"mount over a script", function() return mount("/system/boot.lua", "/evil.lua") end, "could not mount /system/boot.lua: the system's folder"},
  {"mount over settings", function() return mount("/system/settings.lua", "/evil.lua") end, "could not mount /system/settings.lua: the system's folder"},
  {"mount the drive over boot", function() return mount("/system/boot.lua", "/") end, "could not mount /system/boot.lua: the system's folder"},
  {"mount over the folder", function() return mount("/system", "/evildir") end, "could not mount /system: the system's folder"},
  {"mount over the root", function() return mount("/", "/evildir") end, "could not mount /: the system's folder"},
  {"mount through alias", function() return mount("/sys/with_head.lua", "/evil.lua") end, "could not mount /sys/with_head.lua: the system's folder"},
}
for _, c in ipairs(cases) do
  local r = table.pack(c[2]())
  -- a refusal ends with the reason (store names the path first)
  local got = r[1]
  check(c[1] .. " gave " .. tostring(got), got == c[3] or (type(got) == "string" and c[3] and got:sub(-#c[3]) == c[3]))
end

-- a helper the program starts is a program too
local helper = _create_process_from_code(
  "store('/system/with_head.lua', " .. string.format("%q", EVIL) .. ", " .. string.format("%q", RAW) .. ") " ..
  "mount('/system/wm.lua', '/evil.lua') _kill_process(3, 1) _kill_process(1, 1) while true do flip() end",
  "helper", "/system/helper.lua")
for i = 1, 3 do flip() end
_kill_process(helper)

-- restarts and kills of the system's processes
for _, c in ipairs({{1, 1}, {3, 1}, {3, 0}, {1, 0}}) do
  local r = table.pack(_kill_process(c[1], c[2]))
  check("kill " .. c[1] .. " " .. c[2], r[1] == false and r[2] == "a system process")
end
local r = table.pack(_run_process_slice(3, 1))
check("slice of the window manager", r[3] == "_run_process_slice: a system process")
for i = 1, 10 do flip() end
check("window manager running", _process_state(3) == 0)

local after = snapshot()
for name, bytes in pairs(before) do check("bytes of " .. name, after[name] == bytes) end
for name in pairs(after) do check("no new file " .. name, before[name] ~= nil) end
check("nothing injected ran", not fstat("/injected.txt"))
check("no person's settings", not fstat("/appdata/system/settings.pod"))
check("the alias still reads", fetch("/sys/head.lua") == before["head.lua"])
_printh("e2e system_scripts: done")
