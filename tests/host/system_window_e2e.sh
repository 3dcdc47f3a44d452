#!/usr/bin/env bash
# system_window_e2e.sh PROGRAM
# A program on the stand-in system, in a window under a virtual X server, as
# a person would run it: it draws a red square on dark blue, moves it when
# the right arrow is pressed and plays pitch 57 with nothing set up itself.
# Screenshots of the X screen must show the square, then the square moved by
# a key sent with xdotool; the program must see that key as a forwarded
# event; SDL's disk audio driver must record the note at about 440 Hz
# (pitch 57 plus the default instrument's quarter semitone of tune).
. "$(dirname "$0")/../support/shell_test.sh"
. "$(dirname "$0")/../support/xvfb_session.sh"
needs xdotool import python3
prog=$(realpath "$1")

cat >"$work/game.lua" <<'EOF'
local x = 100
note(57, 0, 64, 0, 0, 0)
local sounding = 60
while true do
  local m = _read_message()
  while m do
    if m.event == "keydown" then _printh("keydown " .. m.scancode .. " from " .. m._from) end
    if m.event == "textinput" and m.text == "q" then _signal(33) end
    m = _read_message()
  end
  if btnp(1) then
    x = x + 80
    _printh("square at " .. x)
  end
  sounding = sounding - 1
  if sounding == 0 then note() end
  cls(1)
  rectfill(x, 100, x + 39, 139, 8)
  flip()
end
EOF

# Runs inside the virtual X server: the program in the background, the
# person's screenshots and keys in front.
cat >"$work/session.sh" <<'EOF'
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$WORK/audio.raw" "$PROG" -home "$WORK/home" "$WORK/game.lua" \
  >"$WORK/out.txt" 2>&1 &
pid=$!
# square_at N SHOT: waits (up to 60 s once the window is there) for a
# screenshot with the square at x N
square_at() {
  shot_until "$2" 60 python3 "$HERE/system_window_shot.py" {} "$1" && return 0
  cat "$WORK/$2.txt"
  return 1
}
square_at 100 shot1 || { echo "no square at 100"; kill $pid; exit 1; }
cat "$WORK/shot1.txt"
eval "$(xdotool getwindowgeometry --shell "$(window)")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
# the key goes once the window has the focus (up to 5 s)
focus_window
xdotool key Right
square_at 180 shot2 || { echo "the square did not move"; kill $pid; exit 1; }
cat "$WORK/shot2.txt"
xdotool type q
for i in $(seq 1 40); do kill -0 $pid 2>/dev/null || break; sleep 0.25; done
kill -0 $pid 2>/dev/null && { echo "q did not end the run"; kill $pid; exit 1; }
wait $pid
echo "program exit status $?"
EOF

xvfb_session 400 PROG="$prog"
echo "--- program output"
cat "$work/out.txt"
[ "$status" -eq 0 ] || fail "session status $status"
grep -q "program exit status 0" "$work/session.txt" || fail "the program did not end with status 0"
grep -qE "AddressSanitizer|runtime error:" "$work/out.txt" && fail "error report"
grep -q "creating SDL window" "$work/home/log.txt" || fail "no window was created"
# SDL scancode 79 is the right arrow; process 3 forwarded it
grep -q "keydown 79 from 3" "$work/out.txt" || fail "the key event was not forwarded to the program"
python3 - "$work/audio.raw" <<'EOF' || fail "the note"
import math, struct, sys
data = open(sys.argv[1], 'rb').read()
n = len(data) // 4
left = struct.unpack('<%dh' % (2 * n), data[:4 * n])[0::2]
loud = [i for i, v in enumerate(left) if abs(v) > 64]
assert loud, 'silence only (%d frames)' % n
first, last = loud[0] + 2048, loud[-1]
assert last - first > 22050, 'the note is too short: %d frames' % (last - first)
ups = [i for i in range(first + 1, last) if left[i - 1] < 0 <= left[i]]
hz = (len(ups) - 1) * 44100.0 / (ups[-1] - ups[0])
want = 440.0
print('note: %.1f Hz over %.2f s, peak %d' % (hz, (last - first) / 44100.0, max(abs(v) for v in left)))
assert abs(hz - want) < want * 0.01, 'want about %.1f Hz' % want
EOF
echo "system window e2e ok"
