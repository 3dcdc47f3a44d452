-- Writing back a 64 MB cartridge holds no frame for a second or more, when
-- the cartridge is new and after a small change; the next run reads every
-- byte back.
-- expect: e2e big_writeback: new cartridge frames ok
-- expect: e2e big_writeback: changed cartridge frames ok
-- then: big_writeback_after.lua
-- drive-file: big_cart.lua big_cart.lua
local gaps = load(fetch("/support/frame_gaps.lua"), "=frame_gaps")()
local blobs = load(fetch("/big_cart.lua"), "=big_cart")()
local RAW = '--[[fod_format="raw" metadata_format="none"]]'
local function say(ok, what) _printh("e2e big_writeback: " .. what .. (ok and " ok" or " FAIL")) end
-- runs frames for ms milliseconds; the longest gap between two of them,
-- every gap counted
local function frames_for(ms)
  flip()
  local t0 = gaps.now()
  local last, worst = t0, 0
  while last - t0 < ms do
    flip()
    local t = gaps.now()
    if t - last > worst then worst = t - last end
    last = t
  end
  return worst
end
mkdir("/big.fwc")
for i = 1, blobs.count do store("/big.fwc/blob" .. i .. ".bin", blobs.make(i), RAW) end
collectgarbage()
local worst = frames_for(3000 * gaps.slack)  -- the new cartridge is written back
_printh("longest frame gap while a new 64 MB cartridge is written: " .. worst .. " ms")
say(worst < 1000 * gaps.slack, "new cartridge frames")
store("/big.fwc/note.txt", "a small change", RAW)
worst = frames_for(3000 * gaps.slack)
_printh("longest frame gap while it is written after a small change: " .. worst .. " ms")
say(worst < 1000 * gaps.slack, "changed cartridge frames")
