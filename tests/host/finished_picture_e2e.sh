#!/usr/bin/env bash
# finished_picture_e2e.sh PROGRAM
# The window shows a program's pictures only once it has finished them,
# under a virtual X server with screenshots of the window (read by
# finished_picture_shot.py):
#  1. a program that needs about three frames of work per picture (a square
#     first, then many dots, then a bar last): a dozen screenshots all show
#     the bar;
#  2. a program that does not compile: the title names it, the screen names
#     it on the top bar (never "no program is running") and shows the report
#     at the bottom, as after a runtime error.
. "$(dirname "$0")/../support/shell_test.sh"
. "$(dirname "$0")/../support/xvfb_session.sh"
needs xdotool import python3
prog=$(realpath "$1")

cat >"$work/slow.lua" <<'EOF'
local pictures, frames, t0 = 0, 0, time()
while true do
  cls(12)
  rectfill(40, 40, 119, 119, 11)
  for i = 1, 150000 do pset(140 + rnd(330), 130 + rnd(110), 1) end
  rectfill(0, 250, 479, 269, 8)
  pictures += 1
  if pictures % 8 == 0 then
    _printh(string.format("frames per picture %.1f", (time() - t0) * 60 / 8))
    t0 = time()
  end
  flip()
end
EOF
printf -- '-- a person'"'"'s typo\nlocal x = 1\n\n\n\n\n\n\nlocal y = = 2\n' >"$work/typo.lua"

cat >"$work/session.sh" <<'EOF'
shot_window=1
# first NAME CHECK: waits (up to 60 s) for a screenshot of the window that passes
first() {
  shot_until "$1" 60 python3 "$HERE/finished_picture_shot.py" "$2" {} && {
    echo "[$SECONDS s] $(head -1 "$WORK/$1.txt")"; return 0; }
  echo "$1: never: $(cat "$WORK/$1.txt" 2>/dev/null)"
  return 1
}
start() {
  "$PROG" -home "$WORK/home_$1" "$WORK/$1.lua" >"$WORK/$1.out" 2>"$WORK/$1.err" &
  pid=$!
}
stop() { stop_run $pid; }
xdotool mousemove 1270 710  # the pointer away from the window

start typo
first typo notstarted || { stop; exit 1; }
echo "title: $(xdotool getwindowname "$(window)")"
stop

# a dozen screenshots at odd moments, read once taken
start slow
first slow0 finished || { stop; exit 1; }
shots=()
for i in $(seq 1 12); do
  screenshot "slow$i" && shots+=("$WORK/slow$i.ppm")
  sleep 0.13
done
stop
[ "${#shots[@]}" -eq 12 ] || { echo "only ${#shots[@]} screenshots"; exit 1; }
python3 "$HERE/finished_picture_shot.py" finished "${shots[@]}"
EOF

xvfb_session 540 PROG="$prog" SDL_AUDIODRIVER=dummy
show_runs slow typo
no_sanitizer_report "$work"/*.out "$work"/*.err
[ "$status" -eq 0 ] || fail "session status $status"
# the test needs pictures that take more than one frame of work
grep -qE "^frames per picture ([2-9]|[1-9][0-9])" "$work/slow.out" || fail "the pictures took no more than a frame"
grep -qx "title: typo.lua - Fernwick" "$work/session.txt" || fail "the title does not name the program"
grep -qx "syntax error: typo.lua:9: unexpected symbol near '='" "$work/typo.err" || fail "typo: the report"
echo "finished picture e2e ok"
