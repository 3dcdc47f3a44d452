#!/usr/bin/env bash
# authority_run.sh PROGRAM SYSROM_BUILD SYSTEM_FOLDER SCRIPT
# Runs PROGRAM headless with SCRIPT as the start-up program on the stand-in
# system packed from SYSTEM_FOLDER, where a program tries to act with the
# system's authority. SCRIPT's lines:
#   "-- expect: TEXT" / "-- forbid: TEXT"  in the output, or never ("FAIL" never may)
#   "-- expect-status: N"                  the exit status (default 0)
#   "-- system-file: FILE NAME"            the system is packed with system/FILE
#                                          (beside SCRIPT) as /system/NAME
#   "-- settings-pod: TEXT"                the person's settings file holds TEXT
#                                          (backslash escapes as printf's %b)
#   "-- drive-link: NAME TARGET"           a host link NAME in the drive folder,
#                                          leading to TARGET (as ln -s makes it)
#   "-- drive-file: NAME TEXT"             a file NAME in the drive folder holding
#                                          TEXT (backslash escapes as printf's %b)
#   "-- never-fetched: PATH"               the loopback server ("@BASE@" in
#                                          SCRIPT) never got a request for PATH
#   "-- max-opens: N"                      the desktop opener (a stand-in on
#                                          PATH) ran at most N times
# plus no sanitizer report and no time-out.
set -u
prog=$1
rom_build=$2
system=$3
script=$4
here=$(cd "$(dirname "$0")" && pwd)
dir=$(dirname "$script")
work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
want() { sed -n "s/^-- $1: //p" "$script"; }

# The program reads sysrom.dat from its own folder.
cp "$prog" "$work/fernwick"
cp -r "$system" "$work/system"
while read -r file name; do
  [ -n "$file" ] && cp "$dir/system/$file" "$work/system/$name"
done < <(want system-file)
"$rom_build" "$work/sysrom.dat" "$work/system" >/dev/null || fail "could not pack the system"

mkdir -p "$work/home/drive/appdata/system"
pod=$(want settings-pod)
[ -n "$pod" ] && printf '%b' "$pod" >"$work/home/drive/appdata/system/settings.pod"
while read -r name target; do
  [ -n "$name" ] && ln -s "$target" "$work/home/drive/$name"
done < <(want drive-link)
while read -r name text; do
  [ -n "$name" ] && printf '%b' "$text" >"$work/home/drive/$name"
done < <(want drive-file)

FW_FETCH_LOG="$work/fetched" python3 "$here/../host/fetch_server.py" "$work/port" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
[ -s "$work/port" ] || fail "server did not start"
sed "s|@BASE@|http://127.0.0.1:$(cat "$work/port")/|g" "$script" >"$work/run.lua"
touch "$work/fetched"

mkdir -p "$work/bin"
printf '#!/bin/sh\necho "$1" >>"%s/opens"\n' "$work" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
touch "$work/opens"

out=$work/out.txt
PATH="$work/bin:$PATH" HOME="$work" timeout 60 "$work/fernwick" -x -home "$work/home" "$work/run.lua" >"$out" 2>&1
status=$?
cat "$out"
echo "opener called $(wc -l <"$work/opens") times; server requests: $(tr '\n' ' ' <"$work/fetched")"
[ "$status" -eq 124 ] && fail "timed out"
grep -qE "AddressSanitizer|LeakSanitizer|:[0-9]+:[0-9]+: runtime error:" "$out" && fail "sanitizer report"
expected=$(want expect-status)
[ "$status" -eq "${expected:-0}" ] || fail "exit status $status, expected ${expected:-0}"
while IFS= read -r line; do
  grep -qF -- "$line" "$out" || fail "missing line: $line"
done < <(want expect)
while IFS= read -r line; do
  grep -qF -- "$line" "$out" && fail "forbidden line: $line"
done < <(want forbid)
grep -q "FAIL" "$out" && fail "a check failed"
while IFS= read -r path; do
  grep -qxF -- "$path" "$work/fetched" && fail "the server was asked for $path"
done < <(want never-fetched)
n=$(want max-opens)
[ -z "$n" ] || [ "$(wc -l <"$work/opens")" -le "$n" ] || fail "the opener ran $(wc -l <"$work/opens") times, at most $n allowed"
echo "e2e ok: $(basename "$script")"
