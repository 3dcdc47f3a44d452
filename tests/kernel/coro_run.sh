#!/usr/bin/env bash
# coro_run.sh FERNWICK FWLUA SYSTEM_DIR SCRIPT
# Runs SCRIPT (a case of coroutine behaviour) and compares its standard
# output with SCRIPT's .expected file, the output of the stock interpreter:
#   - on the machine, headless, where the frame's budget runs out inside the
#     coroutines and the system's set-up (the head) must hide that;
#   - on fwlua with the system's coroutines.lua run first, cut into slices of
#     random budgets (tiny ones, and ones of some thousand cycles);
#   - on lua5.4 when it is installed, which checks the .expected file itself.
set -u
fernwick=$(readlink -f "$1")
fwlua=$(readlink -f "$2")
sysdir=$(readlink -f "$3")
script=$(readlink -f "$4")
dir=$(dirname "$script")
name=$(basename "$script")
expected=$dir/${name%.lua}.expected
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bad=0
check() { # what, output file
  if cmp -s "$expected" "$2"; then
    echo "ok: $1"
  else
    echo "FAIL: $1"
    diff "$expected" "$2" | head -20
    bad=1
  fi
}
cd "$dir" || exit 2
timeout 60 "$fernwick" -x -home "$work/home" "$name" >"$work/machine.out" 2>"$work/machine.err"
status=$?
[ $status -eq 0 ] || { echo "FAIL: machine exit status $status"; cat "$work/machine.err"; bad=1; }
grep -v "^no sound device" "$work/machine.out" >"$work/machine.txt"
check "machine" "$work/machine.txt"
prelude="load([==[$(cat "$sysdir/coroutines.lua")]==], '=coroutines')()"
for slices in 1-50 1-3000; do
  timeout 120 "$fwlua" -e "$prelude" --slices=random:$slices --seed=7 "$name" >"$work/sliced.out" 2>&1
  check "random slices of $slices cycles" "$work/sliced.out"
done
if command -v lua5.4 >/dev/null; then
  lua5.4 "$name" >"$work/stock.out" 2>&1
  check "lua5.4" "$work/stock.out"
fi
exit $bad
