-- Second run of protected.lua: what was written into the cartridge reached
-- the disk; the deleted cartridge file stayed deleted.
-- expect: e2e protected_after: done
local check = load(fetch("/support/check.lua"), "=check")().ok_as("protected_after")
check("cartridge kept", fetch("/c.fwc/a.txt") == "hi" and fetch("/c.fwc/b.txt") == "ho")
check("deleted stays deleted", select("#", fetch("/gone.fwc")) == 0)
_printh("e2e protected_after: done")
