#!/usr/bin/env bash
# e2e_run.sh PROGRAM SCRIPT
# Runs PROGRAM headless on the stand-in system with SCRIPT as the start-up
# program, in a private work folder: HOME is work/home (with a Desktop
# folder), the time zone is UTC, and a stand-in desktop opener first in PATH
# appends its arguments to work/opened.txt. Lines of the script:
#   -- setup: CMD         run in the work folder before the program starts
#   -- expect: TEXT       must appear in the output
#   -- expect-status: N   exit status (default 0)
#   -- check: CMD         run in the work folder afterwards; must succeed
#   -- windowed            run with a window on a private Xvfb (not -x); the
#                          script ends the run itself with _signal(33)
# (SRC is the source tree, WORK the work folder, for setup and check lines.)
set -u
prog=$(realpath "$1")
script=$(realpath "$2")
SRC=$(cd "$(dirname "$0")/../.." && pwd)
WORK=$(mktemp -d)
export SRC WORK
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/home/Desktop" "$WORK/bin"
cat >"$WORK/bin/xdg-open" <<'EOF'
#!/bin/sh
printf '%s\n' "$@" >>"$(dirname "$0")/../opened.txt"
EOF
chmod +x "$WORK/bin/xdg-open"
fail() { echo "FAIL: $*"; exit 1; }
cd "$WORK"
while IFS= read -r cmd; do
  bash -c "$cmd" || fail "setup failed: $cmd"
done < <(sed -n 's/^-- setup: //p' "$script")
# scripts that load the shared helpers (checks, frame gaps) find them on the drive
. "$SRC/tests/support/drive_support.sh"
support_to_drive "$script" "$WORK/fw/drive"
out=$WORK/out.txt
if grep -q "^-- windowed" "$script"; then
  . "$SRC/tests/support/needs.sh"
  needs Xvfb xdpyinfo
  # The desktop's graphics libraries that a window loads (and unloads) leak
  # on their own, with no stack to tell them apart: leak checks stay with the
  # headless runs; memory errors are still caught here.
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
  HOME=$WORK/home PATH=$WORK/bin:$PATH TZ=UTC SDL_AUDIODRIVER=dummy \
    timeout 60 bash "$SRC/tests/support/with_xvfb.sh" "$prog" -home "$WORK/fw" "$script" >"$out" 2>&1
else
  HOME=$WORK/home PATH=$WORK/bin:$PATH TZ=UTC timeout 60 "$prog" -x -home "$WORK/fw" "$script" >"$out" 2>&1
fi
status=$?
cat "$out"
[ "$status" -eq 124 ] && fail "timed out"
grep -qE "AddressSanitizer|LeakSanitizer|:[0-9]+:[0-9]+: runtime error:" "$out" && fail "sanitizer report"
grep -q "^FAIL" "$out" && fail "the script reported failures"
want=$(sed -n 's/^-- expect-status: //p' "$script")
[ "$status" -eq "${want:-0}" ] || fail "exit status $status, expected ${want:-0}"
while IFS= read -r line; do
  grep -qF -- "$line" "$out" || fail "missing line: $line"
done < <(sed -n 's/^-- expect: //p' "$script")
while IFS= read -r cmd; do
  bash -c "$cmd" || fail "check failed: $cmd"
done < <(sed -n 's/^-- check: //p' "$script")
echo "e2e ok: $(basename "$script")"
