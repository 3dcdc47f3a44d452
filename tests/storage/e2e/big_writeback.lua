-- Writing back a 64 MB cartridge after a small change holds no frame for a
-- second or more, and the change reaches the file.
-- expect: e2e big_writeback: frames ok
-- then: big_writeback_after.lua
local gaps = load(fetch("/support/frame_gaps.lua"), "=frame_gaps")()
local RAW = '--[[fod_format="raw" metadata_format="none"]]'
local function say(ok, what) _printh("e2e big_writeback: " .. what .. (ok and " ok" or " FAIL")) end
-- runs frames for ms milliseconds; the longest gap between two of them
local function frames_for(ms)
  local t0, worst = gaps.now(), 0
  while gaps.now() - t0 < ms do
    local w = gaps.measure(10)
    if w > worst then worst = w end
  end
  return worst
end
mkdir("/big.fwc")
local chunk = {}
for i = 0, 255 do chunk[#chunk + 1] = chr(i) end
local block = string.rep(table.concat(chunk), 4096 * 8)  -- 8 MB of every byte value
for i = 1, 8 do store("/big.fwc/blob" .. i .. ".bin", block, RAW) end
block = nil
collectgarbage()
frames_for(3000 * gaps.slack)  -- the new cartridge is written back
store("/big.fwc/note.txt", "a small change", RAW)
local worst = frames_for(3000 * gaps.slack)
_printh("longest frame gap around the write-back: " .. worst .. " ms")
say(worst < 1000 * gaps.slack, "frames")
