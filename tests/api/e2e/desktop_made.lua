-- A home without a Desktop folder: signal 65 makes it (and the capture
-- folder in it) on first use, and a recording lands there.
-- setup: rm -rf home/Desktop
-- expect: e2e desktop_made: ok
-- check: test -d home/Desktop/fernwick_desktop
-- check: python3 "$SRC/tests/api/check_capture.py" gif home/Desktop/fernwick_desktop/made.gif 32 16
-- check: ! grep -q "could not" out.txt
_signal(65)
for i = 1, #"made" do poke(95 + i, ord("made", i)) end
poke(100, 0)
poke2(64, 0, 0, 32, 16, 1, 0, 0, 0)
_signal(18)
for i = 1, 6 do flip() end
_signal(19)
if stat(320) == 0 then _printh("e2e desktop_made: ok") end
