#!/usr/bin/env bash
# display_lost_e2e.sh PROGRAM
# A windowed run whose X server goes away (ended, or killed outright) ends
# within seconds: status 1, one line on standard error, and the cartridge
# change it made last is on the host (a headless run reads it back), though
# its write-back was not yet due when the display went.
. "$(dirname "$0")/../support/shell_test.sh"
needs Xvfb xdpyinfo
prog=$(realpath "$1")
support=$(cd "$(dirname "$0")/../support" && pwd)

# Every frame stores the frame's number in a cartridge, then says so.
cat >"$work/writer.lua" <<'LUA'
mkdir("/c.fwc")
local i = 0
while true do
  i = i + 1
  store("/c.fwc/n.txt", tostring(i))
  _printh("stored " .. i)
  cls(12)
  flip()
end
LUA
printf '_printh("read back " .. tostring(fetch("/c.fwc/n.txt")))\n' >"$work/reader.lua"

# In the X server's session: the run, then the server ended by SIGNAL; the
# run's status and how long it took to end after that.
cat >"$work/session.sh" <<'SH'
"$PROG" -home "$HOME_DIR" "$WORK/writer.lua" >"$OUT" 2>"$ERR" &
pid=$!
for i in $(seq 1 480); do
  grep -qs "creating SDL window" "$HOME_DIR/log.txt" && grep -qs "^stored 60$" "$OUT" && break
  kill -0 $pid 2>/dev/null || break
  sleep 0.25
done
grep -qs "creating SDL window" "$HOME_DIR/log.txt" || { echo "no window"; kill -9 $pid; exit 1; }
grep -qs "^stored 60$" "$OUT" || { echo "the run did not get going"; kill -9 $pid; exit 1; }
kill -"$SIGNAL" "$FW_XVFB_PID"
start=$(date +%s%N)
for i in $(seq 1 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
if kill -0 $pid 2>/dev/null; then
  echo "the run did not end within 10 s of the display going"
  kill -9 $pid
  exit 1
fi
wait $pid
echo "run status $? after $((($(date +%s%N) - start) / 1000000)) ms"
SH

line="the display connection was lost: the run ends"
for signal in TERM KILL; do
  home=$work/home_$signal
  echo "== the X server ended by SIG$signal"
  PROG=$prog HOME_DIR=$home OUT=$work/$signal.out ERR=$work/$signal.err SIGNAL=$signal WORK=$work \
    SDL_AUDIODRIVER=dummy timeout 120 bash "$support/with_xvfb.sh" bash "$work/session.sh" >"$work/session.txt" 2>&1
  status=$?
  cat "$work/session.txt"
  echo "--- standard error"; cat "$work/$signal.err"
  [ "$status" -eq 0 ] || fail "SIG$signal: session status $status"
  grep -q "^run status 1 after" "$work/session.txt" || fail "SIG$signal: the run did not end with status 1"
  [ "$(grep -cxF "$line" "$work/$signal.err")" -eq 1 ] || fail "SIG$signal: not one line \"$line\""
  no_sanitizer_report "$work/$signal.out" "$work/$signal.err"
  last=$(sed -n 's/^stored \([0-9]*\)$/\1/p' "$work/$signal.out" | tail -1)
  run_apart "reader_$signal" 0 "$prog" -x -home "$home" "$work/reader.lua"
  back=$(sed -n 's/^read back \([0-9]*\)$/\1/p' "$work/reader_$signal.out")
  [ -n "$back" ] && [ "$back" -ge "$last" ] ||
    fail "SIG$signal: the last change (stored $last) was not written back: read back ${back:-nothing}"
done
echo "display lost e2e ok"
