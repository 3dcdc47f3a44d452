-- Cartridges of each form made and filled from a script; they are written
-- back when the program exits and read again by carts_after.lua.
-- then: carts_after.lua
-- expect: e2e carts: written
local check = load(fetch("/support/check.lua"), "=check")().ok_as("carts")
local RAW = '--[[fod_format="raw" metadata_format="none"]]'
mkdir("/c")
for _, name in ipairs({"/c/t.fwc", "/c/r.fwc.rom", "/c/p.fwc.png"}) do
  check("mkdir " .. name, select("#", mkdir(name)) == 0)
  store(name .. "/main.lua", "print(1)\n", RAW)
  store(name .. "/data.fod", {1, 2, s = "x"})
  mkdir(name .. "/sub")
  store(name .. "/sub/deep.txt", "deep")
  check("read back " .. name, fetch(name .. "/main.lua") == "print(1)\n")
  check("listed " .. name, fod(ls(name)) == '{"sub","data.fod","main.lua"}')
end
-- an alias mount sees the same files
mount("/alias", "/c/t.fwc")
check("alias", fetch("/alias/sub/deep.txt") == "deep")
check("alias listed", fod(ls("/alias")) == '{"sub","data.fod","main.lua"}')
-- a whole cartridge file replaced by raw bytes: its text form
store("/c/copy.fwc", "fernwick cartridge // www.fernwick.net\nversion 2\n\n:: only.lua\nreturn 5\n:: [eoc]\n")
check("raw cartridge", fetch("/c/copy.fwc/only.lua") == "return 5")
_printh("e2e carts: written")
