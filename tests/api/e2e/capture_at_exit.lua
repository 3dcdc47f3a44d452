-- A GIF recording and a raw audio capture still running when the run ends are
-- written out, not dropped.
-- expect: e2e capture_at_exit: ok
-- check: python3 "$SRC/tests/api/check_capture.py" gif home/Desktop/fernwick_desktop/late.gif 48 24
-- check: test -s home/Desktop/fernwick_desktop/audio.raw
_signal(65)
for i = 1, 3 do flip() end
poke2(64, 0, 0, 48, 24, 1, 0, 0, 0)
local name = "late"
for i = 1, #name do poke(95 + i, ord(name, i)) end
poke(96 + #name, 0)
_signal(18)
_signal(16)
for i = 1, 10 do flip() end
if stat(320) == 1 and stat(322) == 1 then _printh("e2e capture_at_exit: ok") end
_signal(33)
