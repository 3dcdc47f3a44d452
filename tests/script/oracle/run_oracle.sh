#!/usr/bin/env bash
# Runs every script in this folder on fwlua and on the stock interpreter
# (lua5.4) and compares their standard output. Scripts that use neither
# coroutines nor hooks also run under random time slices, which must not
# change their output.
#   run_oracle.sh FWLUA [DIR]
set -u
fwlua=$(readlink -f "$1")
dir=${2:-$(dirname "$0")}
cd "$dir" || exit 2
. "$(dirname "$(readlink -f "$0")")/../../support/needs.sh"
ref=
has_tool lua5.4 "the comparison with the stock interpreter" && ref=$(command -v lua5.4)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
passed=0
failed=0

check() { # name, expected file, actual file
  if cmp -s "$2" "$3"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $1"
    diff "$2" "$3" | head -20
  fi
}

for s in *.lua; do
  "$fwlua" "$s" >"$tmp/fw.out" 2>"$tmp/fw.err"
  rc=$?
  if [ $rc -ne 0 ]; then
    failed=$((failed + 1))
    echo "FAIL: $s exited with $rc"
    head -20 "$tmp/fw.err"
    continue
  fi
  if [ -n "$ref" ]; then
    "$ref" "$s" >"$tmp/ref.out" 2>"$tmp/ref.err"
    check "$s (against lua5.4)" "$tmp/ref.out" "$tmp/fw.out"
  fi
  if ! grep -q "oracle: no-slices" "$s"; then
    "$fwlua" --slices=random:1-50 "$s" >"$tmp/sl.out" 2>"$tmp/sl.err"
    check "$s (random slices)" "$tmp/fw.out" "$tmp/sl.out"
  fi
done
echo "$passed passed, $failed failed"
[ $failed -eq 0 ] || exit 1
exit_left_out 0
