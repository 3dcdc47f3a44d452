#!/usr/bin/env bash
# fuzz_run.sh PROGRAM SCRIPT SECONDS
# Runs the seeded random driver SCRIPT headless for about SECONDS under
# PROGRAM (fails on a crash, a sanitizer report or a hang). The seed is
# fixed, so every run (CI's too) walks the same children in the same order
# and a failure comes back on the next run; FW_FUZZ_SEED=N sets another one
# (FW_FUZZ_SEED=random draws one), and FW_FUZZ_CHILD=N replays one child
# seed. Both are printed, so any failure can be run again as it happened.
set -u
prog=$(realpath "$1")
script=$(realpath "$2")
seconds=${3:-10}
self="bash $0 $1 $2 $seconds"
seed=${FW_FUZZ_SEED:-1214}
[ "$seed" = random ] && seed=$(( (RANDOM << 15 | RANDOM) + 1 ))
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/home/Desktop" "$WORK/bin"
# A stand-in desktop opener: nothing leaves the work folder.
printf '#!/bin/sh\nexit 0\n' >"$WORK/bin/xdg-open"
chmod +x "$WORK/bin/xdg-open"
{
  echo "FUZZ_SEED = $seed FUZZ_SECONDS = $seconds FUZZ_CHILD = ${FW_FUZZ_CHILD:-nil}"
  cat "$script"
} >"$WORK/fuzz.lua"
echo "fuzz: seed $seed (replay: FW_FUZZ_SEED=$seed $self)"
out=$WORK/out.txt
cd "$WORK"
HOME=$WORK/home PATH=$WORK/bin:$PATH TZ=UTC timeout -s KILL $((seconds + 120)) \
  "$prog" -x -home "$WORK/fw" "$WORK/fuzz.lua" >"$out" 2>&1 </dev/null
status=$?
fail() {
  grep -av "^ALSA" "$out" | tail -60
  last=$(grep -ao "fuzz: child seed [0-9-]*" "$out" | tail -1 | awk '{print $4}')
  echo "FAIL: $* (seed $seed; the last child alone: FW_FUZZ_SEED=$seed FW_FUZZ_CHILD=$last $self)"
  exit 1
}
# SDL turns SIGTERM into a quit event, which a hung frame loop never reads.
[ "$status" -eq 137 ] && fail "timed out"
grep -aqE "ERROR: AddressSanitizer|:[0-9]+:[0-9]+: runtime error:|ASSERT failed" "$out" && fail "sanitizer report"
grep -aq "^fuzz: done" "$out" || fail "the driver did not finish (status $status)"
# Memory still held at exit is shown with its replay line but does not fail
# the run: this driver is for memory safety, and the fixed tests check leaks.
if grep -aq "ERROR: LeakSanitizer" "$out"; then
  grep -a "^SUMMARY" "$out"
  last=$(grep -ao "fuzz: child seed [0-9-]*" "$out" | tail -1 | awk '{print $4}')
  echo "fuzz: memory held at exit (seed $seed; last child $last)"
else
  [ "$status" -eq 0 ] || fail "exit status $status"
fi
grep -a "^fuzz: done" "$out"
echo "fuzz ok: seed $seed"
