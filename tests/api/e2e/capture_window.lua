-- With a window the frames are composed: a screenshot and a GIF recording
-- of what the display process shows land in the desktop folder and decode.
-- windowed
-- expect: e2e capture_window: ok
-- check: python3 "$SRC/tests/api/check_capture.py" png home/Desktop/fernwick_desktop/shot.png 200 100
-- check: python3 "$SRC/tests/api/check_capture.py" gif home/Desktop/fernwick_desktop/clip.gif 64 32 5
local C = load(fetch("/support/check.lua"), "=check")()
local check = C.ok
local function set_name(name)
  for i = 1, #name do poke(95 + i, ord(name, i)) end
  poke(96 + #name, 0)
end
_signal(65)
-- Past the boot screen, so the display process's picture is composed.
local frames = 0
while (stat(985) == 0 or frames < 10) and frames < 600 do flip() frames = frames + 1 end
check("boot finished", stat(985) == 1)

-- 100x50 from (30, 80), across the display's bar, twice the size.
poke2(80, 30, 80, 100, 50, 2, 0, 0, 0)
set_name("shot")
_signal(21)
for i = 1, 5 do flip() end

poke2(64, 0, 0, 64, 32, 1, 0, 0, 0)
set_name("clip")
_signal(18)
for i = 1, 12 do flip() end
check("frames counted while recording", stat(321) >= 5)
_signal(19)
check("recording stopped", stat(320) == 0)
for i = 1, 3 do flip() end
C.done("capture_window")
_signal(33)
while true do flip() end
