-- Faults found in review, each with the fixture that showed it.
-- then: mends_after.lua
-- expect: e2e mends: done
local check = load(fetch("/support/check.lua"), "=check")().ok_as("mends")
local RAW = '--[[fod_format="raw" metadata_format="none"]]'

-- an array that cannot be made fails the read (it crashed inside a table)
for _, text in ipairs({'{userdata("u8",0,""),5,6}', 'userdata("u8",0,"")', '{a=userdata("u8",99999999,"")}',
    '{1,{userdata("i32",0,0,"")}}', 'userdata("u8",3,0,"")'}) do
  check("unfod " .. text, select("#", unfod(text)) == 0)
end
check("unfod good", fod(unfod('{userdata("u8",2,"0102"),5,6}')) == '{userdata("u8",2,"0102"),5,6}')
-- and through a fetched file
store("/bad.fod", 'x', RAW)
store("/bad.fod", '{userdata("u8",0,""),5,6}', RAW)
check("fetch bad array", select("#", fetch("/bad.fod")) == 0)

-- a .fwc.rom file holding text mounts it as main.lua; text after a zero
-- byte is not read, so it is never written back
store("/text.fwc.rom", "print('mine')\0and more", RAW)
check("rom read-only", fetch("/text.fwc.rom/main.lua") == "print('mine')")
store("/text.fwc.rom/new.lua", "x", RAW)
check("rom untouched", fetch("/text.fwc.rom") == "print('mine')\0and more")
store("/empty.fwc.rom", "", RAW)
store("/empty.fwc.rom/a.txt", "ok", RAW)
check("empty rom mounts", fetch("/empty.fwc.rom/a.txt") == "ok")

-- a '#' tail with a line break or a marker line cannot name an entry
mkdir("/h.fwc")
store("/h.fwc/good.lua", "return 1", RAW)
for _, p in ipairs({"/h.fwc/a.lua#\n:: evil.lua", "/h.fwc/b.lua#\n:: [eoc]", "/ram/x#\r", "/y#\n:: z"}) do
  store(p, "return 2", RAW)
  check("tail refused " .. p:gsub("\n", "\\n"), select("#", fetch(p)) == 0)
end
check("tail ok", select("#", store("/h.fwc/c.lua#v2", "return 3", RAW)) == 0 and fetch("/h.fwc/c.lua#v2") == "return 3")

-- entries of an unpacked cartridge never mount: a folder named like a
-- cartridge inside a text cartridge stays a folder of it
store("/nest.fwc", "fernwick cartridge\nversion 2\n\n:: in.fwc.rom/\n:: in.fwc.rom/x.txt\nhi\n:: [eoc]\n", RAW)
check("nested folder", fetch("/nest.fwc/in.fwc.rom/x.txt") == "hi")
local k, _, desc = fstat("/nest.fwc/in.fwc.rom")
check("nested folder is no mount", k == "folder" and desc == nil)

-- _signal(39) stops new mounts only: mounted cartridges stay usable and
-- are written back once, not dropped
mkdir("/keep.fwc")
store("/keep.fwc/k.txt", "kept", RAW)
_signal(39)
for i = 1, 30 do flip() end
check("mount kept", fetch("/keep.fwc/k.txt") == "kept")
store("/late.fwc", "fernwick cartridge\nversion 2\n\n:: l.txt\nlate\n:: [eoc]\n", RAW)
check("no new mount", select("#", fetch("/late.fwc/l.txt")) == 0)
mkdir("/made.fwc")
check("mkdir makes none", fstat("/made.fwc") == nil)
_printh("e2e mends: done")
