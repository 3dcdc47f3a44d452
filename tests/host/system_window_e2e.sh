#!/usr/bin/env bash
# system_window_e2e.sh PROGRAM
# A program on the stand-in system, in a window under a virtual X server, as
# a person would run it: it draws a red square on dark blue, moves it when
# the right arrow is pressed and plays pitch 57 with nothing set up itself.
# Screenshots of the X screen must show the square, then the square moved by
# a key sent with xdotool; the program must see that key as a forwarded
# event; SDL's disk audio driver must record the note at about 440 Hz
# (pitch 57 plus the default instrument's quarter semitone of tune).
set -u
prog=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
for tool in xvfb-run xdotool import python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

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
set -u
cd "$WORK"
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$WORK/audio.raw" "$PROG" -home "$WORK/home" "$WORK/game.lua" \
  >"$WORK/out.txt" 2>&1 &
pid=$!
# square_at N SHOT: waits (up to 20 s) for a screenshot with the square at x N
square_at() {
  for i in $(seq 1 80); do
    import -window root -depth 8 "$WORK/$2.ppm" 2>/dev/null &&
      python3 "$HERE/system_window_shot.py" "$WORK/$2.ppm" "$1" >"$WORK/$2.txt" && return 0
    sleep 0.25
  done
  cat "$WORK/$2.txt"
  return 1
}
square_at 100 shot1 || { echo "no square at 100"; kill $pid; exit 1; }
cat "$WORK/shot1.txt"
win=$(xdotool search --name Fernwick | head -1)
eval "$(xdotool getwindowgeometry --shell "$win")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
xdotool windowfocus "$win"
# the key goes once the window has the focus (up to 5 s)
for i in $(seq 1 20); do [ "$(xdotool getwindowfocus 2>/dev/null)" = "$win" ] && break; sleep 0.25; done
xdotool key Right
square_at 180 shot2 || { echo "the square did not move"; kill $pid; exit 1; }
cat "$WORK/shot2.txt"
xdotool type q
for i in $(seq 1 40); do kill -0 $pid 2>/dev/null || break; sleep 0.25; done
kill -0 $pid 2>/dev/null && { echo "q did not end the run"; kill $pid; exit 1; }
wait $pid
echo "program exit status $?"
EOF

extra=()
[ -n "${ASAN_OPTIONS:-}" ] && extra=(ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0")
env "${extra[@]}" WORK="$work" PROG="$prog" HERE="$here" timeout 180 \
  xvfb-run -a -s "-screen 0 1280x720x24" bash "$work/session.sh" >"$work/session.txt" 2>&1
status=$?
cat "$work/session.txt"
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
