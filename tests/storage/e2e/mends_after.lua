-- Second run of mends.lua: what was written back.
-- expect: e2e mends_after: done
local function check(name, ok) if not ok then _printh("FAIL mends_after: " .. name) end end
check("rom file kept", fetch("/text.fwc.rom") == "print('mine')\0and more")
check("no injected entry", fod(ls("/h.fwc")) == '{"c.lua#v2","good.lua"}')
check("kept cartridge", fetch("/keep.fwc/k.txt") == "kept")
check("nest intact", fetch("/nest.fwc/in.fwc.rom/x.txt") == "hi")
_printh("e2e mends_after: done")
