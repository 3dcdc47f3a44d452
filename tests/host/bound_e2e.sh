#!/usr/bin/env bash
# bound_e2e.sh PROGRAM SCRIPT
# Runs PROGRAM with SCRIPT as the start-up program: headless (-x), or in a
# window under a virtual X server when SCRIPT has a line "-- window". Standard
# input is an open pipe nobody writes to; a stand-in desktop opener on PATH
# notes each call; a loopback file server answers at "@BASE@" in SCRIPT;
# "@SLACK@" is the time slack (tests/support/drive_support.sh: build and load).
# The program's open descriptors, threads and resident size are sampled from
# /proc while it runs. Checks: a clean exit in time, no sanitizer
# report, every "-- expect: TEXT" line in the output, and the bounds
# "-- max-fds: N", "-- max-threads: N", "-- max-rss-mb: N" (the sampled
# peaks), "-- max-opens: N" (calls of the opener) and "-- max-windows: N"
# (windows made, from the log), and every
# "-- check: COMMAND" run by bash in the work folder (HOME, with Desktop).
# "-- env: NAME=VALUE" sets a variable for the program; "-- limit: N" gives
# the run N seconds instead of 60.
set -u
prog=$(realpath "$1")
script=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
server_pid=
prog_pid=
cleanup() {
  [ -n "$prog_pid" ] && kill "$prog_pid" 2>/dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  wait 2>/dev/null
  exec 3>&-
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
want() { sed -n "s/^-- $1: //p" "$script" | head -1; }

windowed=0
grep -q '^-- window$' "$script" && windowed=1
. "$here/../support/needs.sh"
needs python3
[ "$windowed" = 1 ] && needs Xvfb xdpyinfo

python3 "$here/fetch_server.py" "$work/port" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
[ -s "$work/port" ] || fail "server did not start"
# Sanitizers keep freed memory aside for a while: their runs get more
# memory. Time between frames ("@SLACK@" in SCRIPT) stretches with the build
# and the machine's load (time_slack).
slack=1
[ -n "${ASAN_OPTIONS:-}" ] && slack=4
. "$here/../support/drive_support.sh"
sed "s|@BASE@|http://127.0.0.1:$(cat "$work/port")/|g; s|@SLACK@|$(time_slack)|g" "$script" >"$work/run.lua"

# scripts that load the shared helpers (checks, frame gaps) find them on the drive
support_to_drive "$script" "$work/home/drive"
mkdir -p "$work/bin"
printf '#!/bin/sh\necho "$1" >>"%s/opens"\n' "$work" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
touch "$work/opens"
mkfifo "$work/stdin"
exec 3<>"$work/stdin"  # held open: a read on it waits for ever

out=$work/out.txt
export PATH="$work/bin:$PATH"
export HOME="$work"  # the desktop folder for captures: $work/Desktop
mkdir -p "$work/Desktop"
# "-- env: NAME=VALUE" lines set the program's environment
while IFS= read -r kv; do export "${kv?}"; done < <(sed -n 's/^-- env: //p' "$script")
limit=$(want limit)
limit=${limit:-60}
# The program writes down its own pid (exec keeps it), so /proc can be read
# also when it runs under the virtual X server.
launch=(sh -c 'echo $$ >"$0"; exec "$@"' "$work/pid" "$prog")
if [ "$windowed" = 1 ]; then
  [ -n "${ASAN_OPTIONS:-}" ] && export ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0"
  bash "$here/../support/with_xvfb.sh" "${launch[@]}" -home "$work/home" "$work/run.lua" <&3 >"$out" 2>&1 &
else
  "${launch[@]}" -x -home "$work/home" "$work/run.lua" <&3 >"$out" 2>&1 &
fi
prog_pid=$!
fds=0 threads=0 rss=0 timed_out=0
start=$SECONDS
while kill -0 "$prog_pid" 2>/dev/null; do
  pid=$(cat "$work/pid" 2>/dev/null)
  if [ -n "$pid" ]; then
    n=$(ls "/proc/$pid/fd" 2>/dev/null | wc -l)
    [ "$n" -gt "$fds" ] && fds=$n
    n=$(sed -n 's/^Threads:[[:space:]]*//p' "/proc/$pid/status" 2>/dev/null)
    [ -n "$n" ] && [ "$n" -gt "$threads" ] && threads=$n
    n=$(sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\).*/\1/p' "/proc/$pid/status" 2>/dev/null)
    [ -n "$n" ] && [ "$n" -gt "$rss" ] && rss=$n
  fi
  if [ $((SECONDS - start)) -ge $limit ]; then
    timed_out=1
    # A frozen machine handles no quit request: no second chance.
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
    break
  fi
  sleep 0.1
done
wait "$prog_pid"
status=$?
prog_pid=
[ "$timed_out" = 1 ] && status=124
echo "peaks: $fds descriptors, $threads threads, $((rss / 1024)) MB resident"
cat "$out"
opens=$(wc -l <"$work/opens")
echo "opener called $opens times"
[ "$status" -eq 124 ] && fail "timed out"
grep -qE "AddressSanitizer|LeakSanitizer|:[0-9]+:[0-9]+: runtime error:" "$out" && fail "sanitizer report"
[ "$status" -eq 0 ] || fail "exit status $status"
while IFS= read -r line; do
  grep -qF -- "$line" "$out" || fail "missing line: $line"
done < <(sed -n 's/^-- expect: //p' "$script")
n=$(want max-windows); windows=$(grep -c "creating SDL window" "$work/home/log.txt" 2>/dev/null)
[ -z "$n" ] || [ "${windows:-0}" -le "$n" ] || fail "$windows windows made, at most $n allowed"
n=$(want max-opens); [ -z "$n" ] || [ "$opens" -le "$n" ] || fail "$opens opens, at most $n allowed"
n=$(want max-fds); [ -z "$n" ] || [ "$fds" -le "$n" ] || fail "$fds descriptors, at most $n allowed"
n=$(want max-threads); [ -z "$n" ] || [ "$threads" -le "$n" ] || fail "$threads threads, at most $n allowed"
n=$(want max-rss-mb); [ -z "$n" ] || [ $((rss / 1024)) -le $((n * slack)) ] ||
  fail "$((rss / 1024)) MB resident, at most $((n * slack)) allowed"
while IFS= read -r check; do
  (cd "$work" && bash -c "$check") || fail "check failed: $check"
done < <(sed -n 's/^-- check: //p' "$script")
echo "e2e ok: $(basename "$script")"
