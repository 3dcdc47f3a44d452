#!/usr/bin/env bash
# e2e_run.sh PROGRAM SCRIPT
# Runs PROGRAM headless on the stand-in system with SCRIPT as the start-up
# program and checks: the exit status ("-- expect-status: N" in the script,
# default 0), every "-- expect: TEXT" line of the script in the output, no
# line with the word FAIL, no sanitizer report or failed assert, and no
# time-out.
set -u
prog=$1
script=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out=$work/out.txt
# scripts that load the shared helpers (checks, frame gaps) find them on the drive
. "$(dirname "$0")/../support/drive_support.sh"
support_to_drive "$script" "$work/home/drive"
timeout 60 "$prog" -x -home "$work/home" "$script" >"$out" 2>&1
status=$?
cat "$out"
fail() { echo "FAIL: $*"; exit 1; }
[ "$status" -eq 124 ] && fail "timed out"
grep -qE "AddressSanitizer|LeakSanitizer|:[0-9]+:[0-9]+: runtime error:" "$out" && fail "sanitizer report"
want=$(sed -n 's/^-- expect-status: //p' "$script")
[ "$status" -eq "${want:-0}" ] || fail "exit status $status, expected ${want:-0}"
grep -qF "** ASSERT failed" "$out" && fail "an internal invariant failed"
# a check the script reports as failed fails the run, whatever else it prints
grep -qw "FAIL" "$out" && fail "the script reported a failure"
while IFS= read -r line; do
  grep -qF -- "$line" "$out" || fail "missing line: $line"
done < <(sed -n 's/^-- expect: //p' "$script")
echo "e2e ok: $(basename "$script")"
