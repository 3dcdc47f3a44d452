-- A hold delays cartridge write-back a few seconds at most, and the end of
-- a run comes even while a process holds the system and never lets go,
-- with every dirty cartridge written.
-- then: hold_writeback_after.lua
-- expect: e2e hold_writeback: done
local check = load(fetch("/support/check.lua"), "=check")().ok_as("hold_writeback")
local RAW = '--[[fod_format="raw" metadata_format="none"]]'
local function on_disk(text) return (fetch("/notes.fwc") or ""):find(text, 1, true) ~= nil end
-- host milliseconds from a steady clock (headless frames are not paced, and
-- a time of day would jump back at midnight)
local ms = load(fetch("/support/frame_gaps.lua"), "=frame_gaps")().now
mkdir("/notes.fwc")
store("/notes.fwc/n.txt", "first note", RAW)
local t0 = ms()
while not on_disk("first note") and ms() - t0 < 3000 do flip() end
check("written without a hold", on_disk("first note"))

_signal(40)
store("/notes.fwc/n.txt", "second note", RAW)
t0 = ms()
while not on_disk("second note") and ms() - t0 < 8000 do flip() end
local waited = ms() - t0
check("written while held, after " .. waited .. " ms", on_disk("second note") and waited <= 6000)
_signal(41)

-- a holder that never lets go: the program ends, and so does the run
store("/notes.fwc/n.txt", "third note", RAW)
_create_process_from_code("_signal(40) while true do flip() end", "holder", "/holder.lua")
_printh("e2e hold_writeback: done")
