-- The run ends while a 64 MB cartridge is being written back (handed to the
-- writer a moment before), and just after a change to another cartridge that
-- is not yet due: both are on the host whole, with their last changes.
-- expect: e2e big_quit: ending
-- then: big_quit_after.lua
-- drive-file: big_cart.lua big_cart.lua
local gaps = load(fetch("/support/frame_gaps.lua"), "=frame_gaps")()
local blobs = load(fetch("/big_cart.lua"), "=big_cart")()
local RAW = '--[[fod_format="raw" metadata_format="none"]]'
local function frames_for(ms)
  local t0 = gaps.now()
  while gaps.now() - t0 < ms do flip() end
end
mkdir("/q.fwc")
for i = 1, blobs.count do store("/q.fwc/blob" .. i .. ".bin", blobs.make(i), RAW) end
mkdir("/r.fwc")
store("/r.fwc/blob1.bin", blobs.make(1), RAW)
collectgarbage()
frames_for(1500)  -- both are written (or still being written)
store("/q.fwc/note.txt", "last words", RAW)
frames_for(320)  -- its write-back is due at 300 ms: under way now
store("/r.fwc/note.txt", "not yet due", RAW)
_printh("e2e big_quit: ending")
