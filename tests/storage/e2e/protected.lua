-- A program cannot delete a mount point, a folder holding one, or the
-- system's folders; cartridges go on reading and writing, and deleting a
-- cartridge file still works.
-- then: protected_after.lua
-- expect: e2e protected: done
local check = load(fetch("/support/check.lua"), "=check")().ok_as("protected")
local RAW = '--[[fod_format="raw" metadata_format="none"]]'
mkdir("/c.fwc")
mkdir("/gone.fwc")
store("/c.fwc/a.txt", "hi", RAW)
store("/gone.fwc/a.txt", "bye", RAW)
for i = 1, 30 do flip() end
for _, p in ipairs({"/ram", "/ram/", "/ram/../ram", "/system", "/system/head.lua", "/", "/ram/mount"}) do
  _fdelete(p)
end
mkdir("/ram/sub")
_fdelete("/ram/sub")  -- an ordinary folder still goes
check("ordinary folder deleted", not fstat("/ram/sub"))
check("ram writes", store("/ram/t.txt", "x", RAW) == nil and fetch("/ram/t.txt") == "x")
check("system kept", type(fetch("/system/head.lua")) == "string")
check("drive kept", fetch("/c.fwc/a.txt") == "hi")
check("cartridge written", store("/c.fwc/b.txt", "ho", RAW) == nil and fetch("/c.fwc/b.txt") == "ho")
mkdir("/ram/r.fwc")
check("ram cartridge", store("/ram/r.fwc/a.txt", "r", RAW) == nil and fetch("/ram/r.fwc/a.txt") == "r")
_fdelete("/gone.fwc")
check("cartridge file deleted", select("#", fetch("/gone.fwc/a.txt")) == 0 and select("#", fetch("/gone.fwc")) == 0)
_printh("e2e protected: done")
