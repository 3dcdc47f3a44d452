#!/usr/bin/env bash
# coro_run.sh FERNWICK FWLUA SCRIPT
# Runs SCRIPT (a case of coroutine behaviour) and compares its standard
# output with SCRIPT's .expected file, the output of the stock interpreter:
#   - on the machine, headless, where the frame's budget runs out inside the
#     coroutines;
#   - on the machine with three busy sibling processes started first, so
#     that the program's share is smaller and the budget runs out elsewhere;
#   - on fwlua cut into slices of random budgets (tiny ones, ones of some
#     hundred cycles and ones of some thousand);
#   - on lua5.4, which checks the .expected file itself (left out without
#     it: then the test counts as skipped, and fails under CI).
set -u
fernwick=$(readlink -f "$1")
fwlua=$(readlink -f "$2")
script=$(readlink -f "$3")
dir=$(dirname "$script")
name=$(basename "$script")
expected=$dir/${name%.lua}.expected
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bad=0
# A script that loads a support script (tests/support) finds it on the
# machine's drive; the stock interpreters get a fetch that returns it.
. "$(dirname "$0")/../support/drive_support.sh"
. "$(dirname "$0")/../support/needs.sh"
support_to_drive "$script" "$work/home/drive"
stock=()
if grep -q "/support/" "$script"; then
  files=
  for f in $(grep -o '/support/[a-z_]*\.lua' "$script" | sort -u); do
    files+="[\"$f\"] = [==[$(cat "$fw_support/${f#/support/}")]==], "
  done
  stock=(-e "local files = {$files} function fetch(path) return files[path] end")
fi
check() { # what, output file
  if cmp -s "$expected" "$2"; then
    echo "ok: $1"
  else
    echo "FAIL: $1"
    diff "$expected" "$2" | head -20
    bad=1
  fi
}
machine() { # what, directory of the program
  (cd "$2" && timeout 60 "$fernwick" -x -home "$work/home" "$name" >"$work/machine.out" 2>"$work/machine.err")
  local status=$?
  [ $status -eq 0 ] || { echo "FAIL: $1: exit status $status"; cat "$work/machine.err"; bad=1; }
  grep -v "^no sound device" "$work/machine.out" >"$work/machine.txt"
  check "$1" "$work/machine.txt"
}
machine "machine" "$dir"
# The siblings start on the program's first line, so its line numbers stay.
mkdir -p "$work/busy"
{
  printf 'for i = 1, 3 do _create_process_from_code("while true do end", "busy", "/apps/busy.lua") end '
  cat "$script"
} >"$work/busy/$name"
machine "machine with busy siblings" "$work/busy"
cd "$dir" || exit 2
for slices in 1-50 1-400 1-3000; do
  timeout 120 "$fwlua" --slices=random:$slices --seed=7 "${stock[@]}" "$name" >"$work/sliced.out" 2>&1
  check "random slices of $slices cycles" "$work/sliced.out"
done
if has_tool lua5.4 "the check of the .expected file"; then
  lua5.4 "${stock[@]}" "$name" >"$work/stock.out" 2>&1
  check "lua5.4" "$work/stock.out"
fi
exit_left_out $bad
