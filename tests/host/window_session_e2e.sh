#!/usr/bin/env bash
# window_session_e2e.sh PROGRAM
# What a person meets in the window, under a virtual X server, with
# screenshots of the X screen read by window_session_shot.py:
#  1. a program's title in the title bar; the pointer drawn over the display
#     and not drawn once the mouse has left the window; F11 and Alt+Return
#     toggling fullscreen (the window's size changes and back); a program
#     stuck in a loop without flip: the notice after some seconds, Ctrl+Q
#     stops it and its last picture stays;
#  2. a program running out of memory: the report over its last picture, on
#     standard error too;
#  3. a runtime error with a traceback long enough to wrap: the message line
#     red, every traceback line grey.
. "$(dirname "$0")/../support/shell_test.sh"
. "$(dirname "$0")/../support/xvfb_session.sh"
needs xdotool import python3
prog=$(realpath "$1")

# The picture every program shows: a green square on light blue.
picture='cls(12) rectfill(40, 40, 119, 119, 11)'
cat >"$work/paint.lua" <<EOF
local loop = false
while true do
  local m = _read_message()
  while m do
    if m.event == "textinput" and m.text == "s" then loop = true end
    if m.event == "textinput" then _printh("text " .. m.text) end
    m = _read_message()
  end
  $picture
  flip()
  if loop then
    _printh("looping")
    while true do end
  end
end
EOF
cat >"$work/oom.lua" <<EOF
$picture
for i = 1, 30 do flip() end
local t, i = {}, 0
while true do
  i = i + 1
  t[i] = string.rep("x", 4096) .. i
end
EOF
cat >"$work/boom.lua" <<EOF
$picture
for i = 1, 30 do flip() end
local function a_function_with_a_rather_long_name_so_the_traceback_wraps(n)
  if n == 0 then error("boom") end
  a_function_with_a_rather_long_name_so_the_traceback_wraps(n - 1)
end
a_function_with_a_rather_long_name_so_the_traceback_wraps(2)
EOF

cat >"$work/session.sh" <<'EOF'
# shot NAME CHECK ARGS...: waits (up to 60 s once the window is there) for a
# screenshot that passes
shot() {
  local name=$1; shift
  shot_until "$name" 60 python3 "$HERE/window_session_shot.py" {} "$@" && {
    echo "[$SECONDS s] $name: $(tr '\n' ' ' <"$WORK/$name.txt")"; return 0; }
  echo "$name: $(tr '\n' ' ' <"$WORK/$name.txt")"
  return 1
}
# takes_keys: focuses the window and types x until the program reports a new
# x (up to 20 s): the window then has the focus and takes keys
takes_keys() {
  local before
  before=$(grep -c "^text x" "$WORK/paint.out")
  for i in $(seq 1 20); do
    xdotool windowfocus "$(window)" 2>/dev/null
    xdotool type x
    for j in 1 2 3 4; do
      [ "$(grep -c "^text x" "$WORK/paint.out")" -gt "$before" ] && return 0
      sleep 0.25
    done
  done
  return 1
}
geometry() { eval "$(xdotool getwindowgeometry --shell "$(window)")"; echo "window ${WIDTH}x${HEIGHT} at $X,$Y"; }
# resized W H: the window's size once it is W x H, or after 8 s (window
# rebuilds are spaced out, more so on a slow build)
resized() {
  for i in $(seq 1 32); do
    eval "$(xdotool getwindowgeometry --shell "$(window)")"
    [ "$WIDTH" = "$1" ] && [ "$HEIGHT" = "$2" ] && break
    sleep 0.25
  done
  geometry
}
# start NAME: the program in the background, with a home without a Desktop
start() {
  mkdir -p "$WORK/home_$1"
  HOME="$WORK/home_$1" "$PROG" -home "$WORK/fw_$1" "$WORK/$1.lua" >"$WORK/$1.out" 2>"$WORK/$1.err" &
  pid=$!
}
stop() {
  stop_run $pid
  echo "$1 exit status $?"
}
die() { echo "$*"; kill -9 $pid 2>/dev/null; exit 1; }

start paint
shot picture picture || die "no picture"
echo "title: $(xdotool getwindowname "$(window)")"
geometry
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
xdotool windowfocus "$(window)"
shot pointer pointer 240 135 || die "no pointer"
xdotool mousemove $((X + WIDTH + 40)) $((Y + HEIGHT + 40))
shot nopointer nopointer || die "a pointer off the window"
xdotool key F11
resized 1280 720
takes_keys || die "the fullscreen window takes no keys"
xdotool key alt+Return
resized 960 540
takes_keys || die "the window takes no keys"
xdotool type s
wait_for "$WORK/paint.out" "is not responding" || die "no word of the stuck program"
shot notice notice || die "no notice on screen"
xdotool key ctrl+q
wait_for "$WORK/paint.out" "was stopped" || die "Ctrl+Q did not stop it"
shot stopped ended || die "the stopped program's picture"
stop paint

start oom
shot oom report || die "no out-of-memory report"
stop oom

start boom
shot boom traceback || die "no runtime error report"
stop boom
EOF

xvfb_session 540 PROG="$prog" SDL_AUDIODRIVER=dummy
show_runs paint oom boom
[ "$status" -eq 0 ] || fail "session status $status"
no_sanitizer_report "$work"/*.out "$work"/*.err

grep -qx "title: paint.lua - Fernwick" "$work/session.txt" || fail "the title does not name the program"
mapfile -t sizes < <(sed -n 's/^window \([0-9]*x[0-9]*\) at.*/\1/p' "$work/session.txt")
[ "${#sizes[@]}" -eq 3 ] || fail "window sizes: ${sizes[*]}"
[ "${sizes[0]}" = 960x540 ] || fail "windowed size ${sizes[0]}"
[ "${sizes[1]}" = 1280x720 ] || fail "F11 did not make the window fill the screen: ${sizes[1]}"
[ "${sizes[2]}" = 960x540 ] || fail "Alt+Return did not bring the window back: ${sizes[2]}"
grep -qx "paint.lua is not responding: press Ctrl+Q to stop it" "$work/paint.out" || fail "notice text"
for p in paint oom boom; do grep -qx "$p exit status 0" "$work/session.txt" || fail "$p: exit status"; done
grep -qx "runtime error: out of memory" "$work/oom.err" || fail "oom: no report on standard error"
grep -qx "runtime error: boom.lua:4: boom" "$work/boom.err" || fail "boom: no report on standard error"
echo "window session e2e ok"
