-- The system's mount points are the system's: a program cannot mount over
-- the folder cartridges open into (or what holds it), nor over another's
-- mount point, and cartridges keep working. A program undoes its own mounts,
-- which frees their slots and leaves what they showed as it was.
-- expect: e2e mounts: done
local RAW = '--[[fod_format="raw" metadata_format="none"]]'
local function check(name, ok) if not ok then _printh("FAIL mounts: " .. name) end end
mkdir("/elsewhere")
local cases = {  -- mount point, what the refusal names
  {"/ram/mount", "the system's folder"}, {"/ram/mount/abcdefgh", "the system's folder"},
  {"/ram", "the system's folder"}, {"/ram/", "the system's folder"}, {"/", "the system's folder"},
  {"/appdata", "the system's folder"},
}
for _, c in ipairs(cases) do
  check("mount at " .. c[1], mount(c[1], "/elsewhere") == "could not mount " .. c[1] .. ": " .. c[2])
end
mkdir("/c.fwc")
check("cartridge stores", store("/c.fwc/a.txt", "in the cartridge", RAW) == nil)
check("cartridge reads", fetch("/c.fwc/a.txt") == "in the cartridge")

-- own mounts come and go, many more times than a process may hold at once
mkdir("/ram/sub")
store("/ram/sub/f.txt", "kept", RAW)
local failed = 0
for i = 1, 600 do
  if mount("/mine", "/ram/sub") ~= nil or fetch("/mine/f.txt") ~= "kept" then failed = failed + 1 end
  _fdelete("/mine")
end
check("mount and undo " .. failed .. " failed", failed == 0)
check("undone", fetch("/mine/f.txt") == nil and fetch("/ram/sub/f.txt") == "kept")
-- an alias of a cartridge's folder undone leaves the cartridge whole
check("alias of a cartridge", mount("/al", "/c.fwc") == nil and fetch("/al/a.txt") == "in the cartridge")
_fdelete("/al")
check("cartridge whole", fetch("/c.fwc/a.txt") == "in the cartridge")

-- another process's mount is its own
local me = pid()
local helper = _create_process_from_code("mount('/theirs', '/ram/sub') send_message(" .. me .. ", {ok = true})"
  .. " while true do flip() end", "helper", "/apps/h.lua")
for i = 1, 5 do flip() end
_fdelete("/theirs")
check("another's mount kept", fetch("/theirs/f.txt") == "kept")
check("another's mount point", mount("/theirs", "/elsewhere") == "could not mount /theirs: another's mount point")
_kill_process(helper)
for i = 1, 5 do flip() end
check("cartridge at the end", fetch("/c.fwc/a.txt") == "in the cartridge")
_printh("e2e mounts: done")
