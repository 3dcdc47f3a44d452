#!/usr/bin/env bash
# fetch_e2e.sh PROGRAM SCRIPT
# Starts the loopback file server, runs PROGRAM headless with SCRIPT (its
# "@BASE@" replaced by the server's address) and checks the "-- expect:"
# lines, a clean exit, no sanitizer report and the cartridge cache file.
set -u
prog=$1
script=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

python3 "$here/fetch_server.py" "$work/port" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
[ -s "$work/port" ] || fail "server did not start"
base="http://127.0.0.1:$(cat "$work/port")/"
sed "s|@BASE@|$base|g" "$script" >"$work/run.lua"

out=$work/out.txt
FERNWICK_CART_SERVER="${base}carts/" timeout 60 "$prog" -x -home "$work/home" "$work/run.lua" >"$out" 2>&1
status=$?
cat "$out"
[ "$status" -eq 124 ] && fail "timed out"
grep -qE "AddressSanitizer|LeakSanitizer|ThreadSanitizer|:[0-9]+:[0-9]+: runtime error:" "$out" && fail "sanitizer report"
[ "$status" -eq 0 ] || fail "exit status $status"
while IFS= read -r line; do
  grep -qF -- "$line" "$out" || fail "missing line: $line"
done < <(sed -n 's/^-- expect: //p' "$script")
cache="$work/home/cache/carts/game.p64"
[ -f "$cache" ] || fail "no cache file $cache"
printf 'cart bytes \x00\x01\x02 end' | cmp -s - "$cache" || fail "cache file differs"
ls "$work/home/cache/carts" | grep -q part && fail "temporary file left in the cache"
echo "e2e ok: $(basename "$script")"
