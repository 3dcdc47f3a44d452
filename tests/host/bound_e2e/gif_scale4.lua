-- A whole-screen GIF recording at scale 4 for several seconds, in a window:
-- frames go to the file as they come, so the program's resident size stays
-- flat and ending the recording is quick; the file is a finished GIF and
-- saving a file still works.
-- window
-- expect: e2e bound gif: recording ok
-- expect: e2e bound gif: save ok
-- expect: e2e bound gif: frames ok
-- max-rss-mb: 200
-- check: head -c 6 Desktop/fernwick_desktop/big.gif | grep -q GIF89a
-- check: test "$(tail -c 1 Desktop/fernwick_desktop/big.gif | od -An -tx1 | tr -d ' ')" = 3b
local gaps = load(fetch("/support/frame_gaps.lua"), "=frame_gaps")()
_signal(65)  -- mount the desktop folder
local function set_name(name)
  for i = 1, #name do poke(95 + i, ord(name, i)) end
  poke(96 + #name, 0)
end
for y = 0, 269 do memset(0x10000 + y * 480, y % 16, 480) end
poke2(64, 0, 0, 480, 270, 4, 0, 0, 0)
set_name("big")
_signal(18)
local recording = stat(320) == 1
local x = 0
local last, worst = gaps.now(), 0
local function frame()
  flip()
  local t = gaps.now()
  if t - last > worst then worst = t - last end
  last = t
end
for i = 1, 360 do
  x = (x + 3) % 460
  rectfill(x, 100, x + 19, 119, i % 16)
  frame()
end
local halves = stat(321)
_signal(19)
frame()  -- the frame in which the recording ends
_printh("longest frame gap " .. worst .. " ms")
if worst <= 1000 * @SLACK@ then _printh("e2e bound gif: frames ok") end
_printh("gif frame count (stat 321): " .. halves)
if recording and halves >= 60 and stat(320) == 0 then _printh("e2e bound gif: recording ok") end
store("/bound_save.txt", "saved after a recording")
if fetch("/bound_save.txt") == "saved after a recording" then _printh("e2e bound gif: save ok") end
_signal(33)
