-- Second run of damaged.lua: the damaged files stayed as they were through
-- the write-back at exit; the whole ones kept what they held.
-- expect: e2e damaged_after: done
local check = load(fetch("/support/check.lua"), "=check")().ok_as("damaged_after")
for i, p in ipairs({"/garbage.fwc", "/dotdot.fwc", "/space.fwc", "/noeoc.fwc", "/after.fwc", "/badb64.fwc",
    "/twice.fwc", "/cut.fwc.rom", "/dotdot.fwc.rom", "/tail.fwc.rom", "/nul.fwc.rom", "/dotdot.fwc.png",
    "/long.fwc", "/long2.fwc", "/v.fwc.rom"}) do
  check("no new entry " .. p, select("#", fetch(p .. "/new.lua")) == 0)
  check("unchanged " .. p, fetch(p) == fetch("/orig" .. i .. ".dat"))
end
check("under kept", #fetch("/under.fwc/d.bin") == 1530 and fetch("/under.fwc/a.txt") == "hi"
  and fetch("/under.fwc/new.lua") == "return 3")
check("plain rom bytes", fetch("/v.fwc.rom") == 'print("not a rom")')
check("good png kept", fetch("/good.fwc.png/a.txt") == "hi" and fetch("/good.fwc.png/b.txt") == "more")
_printh("e2e damaged_after: done")
