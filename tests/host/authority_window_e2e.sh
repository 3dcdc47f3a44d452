#!/usr/bin/env bash
# authority_window_e2e.sh PROGRAM SYSROM_BUILD SYSTEM_FOLDER
# In a window under a virtual X server, on the stand-in system whose process 2
# restarts the window manager and the root while the program runs
# (tests/kernel/authority/system/restarter.lua): an F11 that the program
# forges does not make the window fullscreen, and a real key pressed after
# the restarts reaches the program.
. "$(dirname "$0")/../support/shell_test.sh"
. "$(dirname "$0")/../support/xvfb_session.sh"
needs xdotool
prog=$1
rom_build=$2
system=$3
here=$(cd "$(dirname "$0")" && pwd)

cp "$prog" "$work/fernwick"
cp -r "$system" "$work/system"
cp "$here/../kernel/authority/system/restarter.lua" "$work/system/settings.lua"
"$rom_build" "$work/sysrom.dat" "$work/system" >/dev/null || fail "could not pack the system"

cat >"$work/keys.lua" <<'LUA'
-- a forged F11, and every key that arrives
send_message(3, {event = "keydown", scancode = 68})
send_message(3, {event = "keyup", scancode = 68})
local frame = 0
while true do
  frame = frame + 1
  local m = _read_message()
  while m do
    if m.event == "keydown" then _printh("key " .. tostring(m.scancode) .. " from " .. tostring(m._from)) end
    m = _read_message()
  end
  if frame == 90 then _printh("ready for keys") end
  cls(12)
  flip()
end
LUA

cat >"$work/session.sh" <<'SH'
"$WORK/fernwick" -home "$WORK/home" "$WORK/keys.lua" >"$WORK/out.txt" 2>&1 &
pid=$!
status=0
if wait_for "$WORK/out.txt" "ready for keys"; then
  sleep 1.5  # a fullscreen change would have been carried out by now
  eval "$(xdotool getwindowgeometry --shell "$(window)")"
  echo "window ${WIDTH}x${HEIGHT}"
  [ "$WIDTH" = 1280 ] && [ "$HEIGHT" = 720 ] && { echo "the forged F11 made the window fullscreen"; status=1; }
  focus_window || echo "the window did not take the focus"
  xdotool key a
  wait_for "$WORK/out.txt" "key 4 from 3" || { echo "the key did not reach the program"; status=1; }
else
  echo "the program did not get going"
  status=1
fi
stop_run $pid
exit $status
SH

xvfb_session 120
cat "$work/out.txt"
[ "$status" -eq 0 ] || fail "session failed (status $status)"
grep -qE "AddressSanitizer|runtime error:" "$work/out.txt" && fail "sanitizer report"
grep -q "key 68" "$work/out.txt" && fail "the forged F11 reached the program"
echo "e2e ok: authority window"
