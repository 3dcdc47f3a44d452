-- Second run of carts.lua: the cartridge files hold what was written.
-- expect: e2e carts: read back
local check = load(fetch("/support/check.lua"), "=check")().ok_as("carts_after")
local heads = {["/c/t.fwc"] = "fernwick cartridge", ["/c/r.fwc.rom"] = "fwc", ["/c/p.fwc.png"] = "\137PNG"}
for name, head in pairs(heads) do
  local bytes = fetch(name)
  check("file " .. name, type(bytes) == "string" and bytes:sub(1, #head) == head)
  check("main " .. name, fetch(name .. "/main.lua") == "print(1)\n")
  check("data " .. name, fod(fetch(name .. "/data.fod")) == '{s="x",1,2}')
  check("deep " .. name, fetch(name .. "/sub/deep.txt") == "deep")
  local k, size = fstat(name)
  check("fstat " .. name, k == "folder" and size == #bytes)
end
check("text form", fetch("/c/t.fwc"):find(":: main.lua\nprint(1)\n", 1, true) ~= nil)
-- a change made while the program runs reaches the cartridge file
store("/c/t.fwc/main.lua", "print(2)\n", '--[[fod_format="raw" metadata_format="none"]]')
for i = 1, 40 do flip() end
check("written back", fetch("/c/t.fwc"):find("print(2)", 1, true) ~= nil)
-- deleting a file shrinks the cartridge
local before = #fetch("/c/r.fwc.rom")
_fdelete("/c/r.fwc.rom/data.fod")
check("deleted", select("#", fetch("/c/r.fwc.rom/data.fod")) == 0)
check("shrunk", #fetch("/c/r.fwc.rom") < before)
_printh("e2e carts: read back")
