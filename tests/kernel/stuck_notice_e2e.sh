#!/usr/bin/env bash
# stuck_notice_e2e.sh PROGRAM
# The stuck-program notice counts the person's time, in a window under a
# virtual X server: a program that stops flipping while looping over calls
# that hold the host long, and one whose child holds the system, each get the
# notice 3 to 6 seconds after their last frame; Ctrl+Q stops the first.
. "$(dirname "$0")/../support/shell_test.sh"
. "$(dirname "$0")/../support/xvfb_session.sh"
needs xdotool
prog=$(realpath "$1")

cat >"$work/loop.lua" <<'LUA'
for i = 1, 60 do cls(12) flip() end
_printh("looping")
local s = string.rep("a", 20000)
while true do pcall(string.find, s, ".-.-.-.-.-.-b") end
LUA
cat >"$work/held.lua" <<'LUA'
for i = 1, 60 do cls(12) flip() end
_create_process_from_code("_signal(40) while true do flip() end", "holder", "/apps/holder.lua")
_printh("looping")
while true do cls(12) flip() end
LUA

cat >"$work/session.sh" <<'SH'
ms() { echo $(( $(date +%s%N) / 1000000 )); }
# each line of the program's output goes to FILE.out, and to FILE.at with
# the time it came (in milliseconds)
stamp() { while IFS= read -r l; do echo "$(ms) $l" >>"$1.at"; echo "$l" >>"$1.out"; done; }
# waits (up to LIMIT seconds) for TEXT in FILE; prints the time it came
seen_at() {
  local end=$(( $(ms) + $3 * 1000 ))
  while [ "$(ms)" -lt "$end" ]; do
    grep -qsF -- "$2" "$1" && { grep -F -- "$2" "${1%.out}.at" | head -1 | cut -d' ' -f1; return 0; }
    sleep 0.1
  done
  return 1
}
for p in loop held; do
  HOME="$WORK" "$PROG" -home "$WORK/fw_$p" "$WORK/$p.lua" > >(stamp "$WORK/$p") 2>"$WORK/$p.err" &
  pid=$!
  t0=$(seen_at "$WORK/$p.out" "looping" 120) || { echo "$p: never started"; kill -9 $pid; exit 1; }
  t1=$(seen_at "$WORK/$p.out" "is not responding" 20) || { echo "$p: no notice"; kill -9 $pid; exit 1; }
  echo "$p: notice after $((t1 - t0)) ms"
  # the held program shows frames again once the hold lapses (5 s): no key
  if [ "$p" = loop ]; then
    focus_window
    xdotool key ctrl+q
    seen_at "$WORK/$p.out" "was stopped" 10 >/dev/null && echo "$p: stopped" || echo "$p: Ctrl+Q did not stop it"
  fi
  stop_run $pid
done
SH

xvfb_session 200 PROG="$prog" SDL_AUDIODRIVER=dummy
show_runs loop held
[ "$status" -eq 0 ] || fail "session status $status"
no_sanitizer_report "$work"/*.out "$work"/*.err
# the notice counts seconds, not frames: 3 s, checked every frame (a frame
# can take a long call's 0.6 s, longer on a sanitizer build)
late=6000
[ -n "${ASAN_OPTIONS:-}${TSAN_OPTIONS:-}" ] && late=9000
for p in loop held; do
  after=$(sed -n "s/^$p: notice after \([0-9]*\) ms$/\1/p" "$work/session.txt")
  [ -n "$after" ] || fail "$p: no notice"
  [ "$after" -ge 2800 ] && [ "$after" -le "$late" ] || fail "$p: notice after $after ms, not within 3-6 s"
done
grep -qx "loop: stopped" "$work/session.txt" || fail "loop: Ctrl+Q did not stop it"
echo "stuck notice e2e ok"
