-- Signals 65, 21, 18, 19 and 16: the desktop folder is mounted, then a
-- screenshot, two GIF recordings and two raw audio captures land in it.
-- expect: e2e capture: ok
-- check: test -d home/Desktop/fernwick_desktop
-- check: ! grep -q "too many mounts" out.txt
-- check: python3 "$SRC/tests/api/check_capture.py" gif home/Desktop/fernwick_desktop/clip.gif 64 32
-- check: python3 "$SRC/tests/api/check_capture.py" gif home/Desktop/fernwick_desktop/clip_1.gif 32 16
-- check: test -f home/Desktop/fernwick_desktop/audio.raw && test -f home/Desktop/fernwick_desktop/audio_1.raw
local C = load(fetch("/support/check.lua"), "=check")()
local check = C.eq
local function set_name(name)
  for i = 1, #name do poke(95 + i, ord(name, i)) end
  poke(96 + #name, 0)
end

-- Asked many times, the desktop is mounted once (mounts are a bounded table).
for i = 1, 2100 do _signal(65) end

-- Something to see: the display process draws a bar; this process too.
memset(0x10000, 3, 480 * 270)

-- A screenshot of a 100x50 area at twice the size.
poke2(80, 10, 20, 100, 50, 2, 0, 0, 0)
set_name("shot")
_signal(21)
for i = 1, 3 do flip() end

-- A recording that is stopped, and one stopped by starting another.
check("320 before", stat(320), 0)
_signal(19)                       -- nothing runs: nothing happens
check("320 after stray 19", stat(320), 0)
poke2(64, 0, 0, 64, 32, 1, 0, 0, 0)
set_name("clip")
_signal(18)
check("320 recording", stat(320), 1)
for i = 1, 20 do flip() end
local halves = stat(321)
poke2(64, 8, 8, 32, 16, 1, 0, 0, 0)
_signal(18)                       -- finishes clip.gif, starts clip_1.gif
check("320 second", stat(320), 1)
for i = 1, 6 do flip() end
_signal(19)
check("320 stopped", stat(320), 0)
check("321 stopped", stat(321), 0)
_printh("gif frame halves while recording: " .. halves)

-- Raw audio: each pair of 16 starts and ends one capture.
check("322 before", stat(322), 0)
_signal(16)
check("322 capturing", stat(322), 1)
for i = 1, 3 do flip() end
_signal(16)
check("322 ended", stat(322), 0)
_signal(16)
_signal(16)
for i = 1, 3 do flip() end

if C.fails == 0 then _printh("e2e capture: ok") end
