#!/usr/bin/env bash
# Cycles that coroutine code costs inside the machine, over what fwlua counts
# for the same code: a generator, a pipeline and a scheduler of 1,000
# coroutines (bench/coro_cycles/*.lua, each defining work()). fwlua's count
# is that of a run calling work() less that of a run that does not; the
# machine's is the program's own count (stat(1)) around the call. The
# machine also charges allocations, which fwlua does not.
#   bench/coro_cycles.sh [build dir]
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
fwlua=$build/fwlua
fernwick=$build/fernwick
[ -x "$fwlua" ] && [ -x "$fernwick" ] || { echo "coro_cycles: build first"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cycles_of() { "$fwlua" --stats "$1" 2>&1 >/dev/null | awk '/^cycles:/ {print $2}'; }
for f in "$here"/coro_cycles/*.lua; do
  name=$(basename "$f" .lua)
  cp "$f" "$work/base.lua"
  { cat "$f"; echo 'print(work())'; } >"$work/run.lua"
  base=$(cycles_of "$work/base.lua")
  full=$(cycles_of "$work/run.lua")
  { cat "$f"; echo 'local c0 = stat(1) local r = work() local c1 = stat(1)'
    echo 'print(r) print(string.format("%.0f", (c1 - c0) * 279620))'; } >"$work/machine.lua"
  out=$(cd "$work" && "$fernwick" -x -home "$work/home" machine.lua 2>/dev/null | grep -v "^no sound device")
  machine=$(echo "$out" | tail -1)
  same=$([ "$(echo "$out" | head -1)" = "$("$fwlua" "$work/run.lua")" ] && echo "" || echo " (results differ)")
  awk -v n="$name" -v m="$machine" -v a="$full" -v b="$base" -v s="$same" 'BEGIN {
    c = a - b; printf "coro_cycles: %-10s machine %10d  fwlua %10d  ratio %.2f%s\n", n, m, c, (c > 0 ? m / c : 0), s }'
done
