-- No process starves the others of storage: file entries, the RAM disk, the
-- mount table, host writes and the log are bounded, and a refusal is a
-- result the caller sees. Run with lowered bounds (tests.cmake): RAM disk
-- 32 MiB, host writes 64 MiB, log 64 KiB.
-- expect: e2e bounds: done
-- forbid: mount 0 kind:
-- log-under: 70000
local check = load(fetch("/support/check.lua"), "=check")().ok_as("bounds")
local RAW = '--[[fod_format="raw" metadata_format="none"]]'

-- a process that makes 17,000 RAM files gets its share, then refusals
local hog = [==[
local fails, why = 0
for i = 1, 17000 do
  local r = store("/ram/hog/f" .. i .. ".txt", "x", '--[[fod_format="raw" metadata_format="none"]]')
  if r then fails = fails + 1; why = why or r end
end
if fails < 12000 or not tostring(why):find("too many files", 1, true) then
  _printh("FAIL bounds: hog " .. fails .. " " .. tostring(why))
end
_printh("hog done")
]==]
local id = _create_process_from_code(hog, "hog", "/ram/hog.lua")
check("hog made", id ~= nil)
while id and _process_state(id) == 0 do flip() end
if id then _kill_process(id) end
check("own ram save", select("#", store("/ram/after.txt", "ok", RAW)) == 0 and fetch("/ram/after.txt") == "ok")
check("host save", select("#", store("/after.txt", "ok", RAW)) == 0 and fetch("/after.txt") == "ok")
mkdir("/after.fwc")
check("cart save", select("#", store("/after.fwc/a.txt", "ok", RAW)) == 0 and fetch("/after.fwc/a.txt") == "ok")
_fdelete("/ram/hog")

-- the RAM disk: writes are charged by size (the stores span frames) and
-- bounded; a refused write leaves the file as it was
store("/ram/keep.txt", "old", RAW)
local big = string.rep("b", 8 * 1024 * 1024)
flip()
local t0, refused = stat(1), nil
for i = 1, 8 do
  local r = store("/ram/big" .. i .. ".bin", big, RAW)
  if r then refused = r break end
end
check("ram stores charged", stat(1) - t0 > 1)
check("ram disk full", refused and refused:find("RAM disk full", 1, true))
check("refused write", select("#", store("/ram/keep.txt", big, RAW)) == 1 and fetch("/ram/keep.txt") == "old")
for i = 1, 8 do _fdelete("/ram/big" .. i .. ".bin") end
check("room again", select("#", store("/ram/big1.bin", big, RAW)) == 0)
_fdelete("/ram/big1.bin")

-- mounts: one process holds a bounded share; cartridges still mount
local mfails, mwhy = 0
for i = 1, 3000 do
  local r = mount("/m" .. i, "/ram")
  if r then mfails = mfails + 1; mwhy = mwhy or r end
end
check("mounts refused", mfails > 2000 and tostring(mwhy):find("too many mounts", 1, true))
mkdir("/new.fwc")
check("new cartridge", select("#", store("/new.fwc/a.txt", "x", RAW)) == 0 and fetch("/new.fwc/a.txt") == "x")
for i = 1, 10 do flip() end

-- the log keeps its newest lines only
for i = 1, 2000 do _create_process_from_code("x = = " .. i, "bad", "/ram/bad.lua") end

-- host writes: one run writes a bounded amount
local hfails, hwhy = 0
local four = string.rep("h", 4 * 1024 * 1024)
for i = 1, 24 do
  local r = store("/big.bin", four, RAW)
  if r then hfails = hfails + 1; hwhy = hwhy or r end
end
check("host writes bounded", hfails > 0 and tostring(hwhy):find("host write limit", 1, true))
_fdelete("/big.bin")
_printh("e2e bounds: done")
