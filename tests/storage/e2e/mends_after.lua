-- Second run of mends.lua: what was written back.
-- expect: e2e mends_after: done
local check = load(fetch("/support/check.lua"), "=check")().ok_as("mends_after")
check("rom file kept", fetch("/text.fwc.rom") == "print('mine')\0and more")
check("no injected entry", fod(ls("/h.fwc")) == '{"c.lua#v2","good.lua"}')
check("kept cartridge", fetch("/keep.fwc/k.txt") == "kept")
check("nest intact", fetch("/nest.fwc/in.fwc.rom/x.txt") == "hi")
_printh("e2e mends_after: done")
