#!/usr/bin/env bash
# mem_run.sh PROGRAM SCRIPT
# Runs PROGRAM headless with SCRIPT like e2e_run.sh and also watches its
# resident size: the peak (VmHWM from /proc) must stay below the script's
# "-- peak-mb-below: N" (the script should run on for a moment after its
# last case, so that a sample sees the peak). "-- memory-mb: N" sets
# FERNWICK_MEMORY_MB; with
# "-- fetch-server" the loopback file server runs and "@BASE@" in the script
# becomes its address.
set -u
prog=$1
script=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
server_pid=
prog_pid=
cleanup() {
  [ -n "$prog_pid" ] && kill "$prog_pid" 2>/dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

run=$work/run.lua
cp "$script" "$run"
if grep -q '^-- fetch-server' "$script"; then
  python3 "$here/../host/fetch_server.py" "$work/port" &
  server_pid=$!
  for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
  [ -s "$work/port" ] || fail "server did not start"
  sed -i "s|@BASE@|http://127.0.0.1:$(cat "$work/port")/|g" "$run"
fi
mb=$(sed -n 's/^-- memory-mb: //p' "$script")
limit=$(sed -n 's/^-- peak-mb-below: //p' "$script")
[ -n "$limit" ] || fail "no peak-mb-below line"

# A sanitizer build keeps freed blocks in quarantine and maps shadow memory:
# keep the quarantine small and allow twice the size.
if grep -qa __asan_init "$prog"; then
  export ASAN_OPTIONS="${ASAN_OPTIONS:-}:quarantine_size_mb=8"
  limit=$((limit * 2))
fi
out=$work/out.txt
if [ -n "$mb" ]; then export FERNWICK_MEMORY_MB=$mb; fi
timeout 60 "$prog" -x -home "$work/home" "$run" >"$out" 2>&1 &
prog_pid=$!
peak=0
# timeout's child is the program; sample its peak resident size until it ends
while kill -0 "$prog_pid" 2>/dev/null; do
  for p in $(pgrep -P "$prog_pid") "$prog_pid"; do
    kb=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$p/status" 2>/dev/null)
    [ -n "$kb" ] && [ "$kb" -gt "$peak" ] && peak=$kb
  done
  sleep 0.02
done
wait "$prog_pid"
status=$?
prog_pid=
cat "$out"
echo "peak resident size: $((peak / 1024)) MB (bound $limit MB)"
[ "$status" -eq 124 ] && fail "timed out"
grep -qE "AddressSanitizer|LeakSanitizer|:[0-9]+:[0-9]+: runtime error:" "$out" && fail "sanitizer report"
[ "$status" -eq 0 ] || fail "exit status $status"
grep -qw "FAIL" "$out" && fail "the script reported a failure"
while IFS= read -r line; do
  grep -qF -- "$line" "$out" || fail "missing line: $line"
done < <(sed -n 's/^-- expect: //p' "$script")
[ $((peak / 1024)) -lt "$limit" ] || fail "peak resident size $((peak / 1024)) MB, bound $limit MB"
echo "e2e ok: $(basename "$script")"
