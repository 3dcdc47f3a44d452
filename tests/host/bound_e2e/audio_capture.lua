-- A raw audio capture headless without a sound device (the frame loop mixes
-- as fast as frames come) goes to its file as it is made: the program's
-- resident size stays flat, and the file holds whole stereo frames.
-- expect: e2e audio capture: ok
-- max-rss-mb: 120
-- check: n=$(wc -c <Desktop/fernwick_desktop/audio.raw); echo "audio bytes $n"; [ "$n" -gt 1000000 ] && [ $((n % 4)) -eq 0 ]
local me = pid()
local function now()
  send_message(me, {tick = true})
  local t
  local m = _read_message()
  while m do
    if m.tick then t = m._sent_t end
    m = _read_message()
  end
  return t
end
_signal(65)  -- mount the desktop folder
note(57, 0, 64, 0, 0, 0)
_signal(16)
local on = stat(322) == 1
local t0 = now()
local frames = 0
while now() - t0 < 6000 do
  flip()
  frames = frames + 1
end
_signal(16)
flip()
_printh("captured over " .. frames .. " frames")
if on and stat(322) == 0 then _printh("e2e audio capture: ok") end
_signal(33)
