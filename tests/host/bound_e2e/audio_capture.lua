-- A raw audio capture headless without a sound device (the frame loop mixes
-- as fast as frames come) goes to its file as it is made: 8,000 frames make
-- about 23 MB of sound while the program's resident size stays flat, and the
-- file holds whole stereo frames.
-- expect: e2e audio capture: ok
-- max-rss-mb: 50
-- check: n=$(wc -c <Desktop/fernwick_desktop/audio.raw); echo "audio bytes $n"; [ "$n" -gt 20000000 ] && [ $((n % 4)) -eq 0 ]
_signal(65)  -- mount the desktop folder
note(57, 0, 64, 0, 0, 0)
_signal(16)
local on = stat(322) == 1
local frames = 0
while frames < 8000 do
  flip()
  frames = frames + 1
end
_signal(16)
flip()
_printh("captured over " .. frames .. " frames")
if on and stat(322) == 0 then _printh("e2e audio capture: ok") end
_signal(33)
