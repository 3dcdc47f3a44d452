#!/usr/bin/env bash
# e2e_run.sh PROGRAM SCRIPT
# Runs PROGRAM headless on the stand-in system with SCRIPT as the start-up
# program, in a fresh home folder, and checks:
#   "-- expect: TEXT"      TEXT appears in the output
#   "-- forbid: TEXT"      TEXT does not appear ("FAIL" never may)
#   "-- then: NAME.lua"    NAME.lua (beside SCRIPT) runs next with the same
#                          home; its expect/forbid lines are checked too
#   "-- link: NAME TARGET" before the first run, the drive holds a symbolic
#                          link NAME pointing at TARGET
#   "-- drive-file: FILE NAME" before the first run, the drive holds a copy
#                          of fixtures/FILE (beside SCRIPT) named NAME
#   "-- settings-pod: TEXT" before the first run, the person's settings file
#                          (/appdata/system/settings.pod) holds TEXT, its
#                          backslash escapes as printf's %b
#   "-- log-under: BYTES"  after the runs, log.txt in the home folder holds
#                          fewer than BYTES bytes
#   "-- utc-into: PATH"    before each later run, the current UTC time
#                          (YYYY-MM-DD_HH:MM:SS) is written to PATH in the
#                          drive, one second after the run before and one
#                          second before the next
# plus exit status 0, no sanitizer report, no time-out, no temporary file of
# a whole-file write (".fwtmp-*") left in the home folder, and that nothing
# outside the mounts was reached: a planted file beside the home folder stays
# as it was and unread, no other file appears there, no file named "pwned"
# appears outside the drive and the cache, and the configuration file in the
# home folder is never read.
set -u
prog=$1
script=$2
dir=$(dirname "$script")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
home=$work/home
mkdir -p "$work/outside"
secret="SECRET-BYTES-7731$(printf '%0600d' 0)"  # long enough for a cache read
printf '%s' "$secret" > "$work/outside/secret.txt"
before=$(cd "$work" && find . -path ./home -prune -o -print | sort)
out=$work/out.txt
: >"$out"
fail() { cat "$out"; echo "FAIL: $*"; exit 1; }

scripts=("$script")
next=$(sed -n 's/^-- then: //p' "$script")
while [ -n "$next" ]; do
  scripts+=("$dir/$next")
  next=$(sed -n 's/^-- then: //p' "$dir/$next")
done
utc_path=$(sed -n 's/^-- utc-into: //p' "$script")
while read -r name target; do
  [ -n "$name" ] || continue
  mkdir -p "$home/drive"
  ln -s "$target" "$home/drive/$name"
done < <(sed -n 's/^-- link: //p' "$script")
while read -r file name; do
  [ -n "$file" ] || continue
  mkdir -p "$home/drive"
  cp "$dir/fixtures/$file" "$home/drive/$name"
done < <(sed -n 's/^-- drive-file: //p' "$script")
pod=$(sed -n 's/^-- settings-pod: //p' "$script")
if [ -n "$pod" ]; then
  mkdir -p "$home/drive/appdata/system"
  printf '%b' "$pod" >"$home/drive/appdata/system/settings.pod"
fi
# scripts that load the shared helpers (checks, frame gaps) find them on the drive
. "$(dirname "$0")/../support/drive_support.sh"
support_to_drive "$script" "$work/home/drive"

# a sanitizer build runs several times slower: its runs get as much longer
run_limit=$((60 * $(build_slack)))
first=1
for s in "${scripts[@]}"; do
  if [ $first -eq 0 ] && [ -n "$utc_path" ]; then
    sleep 1.2
    mkdir -p "$home/drive"
    date -u +%Y-%m-%d_%H:%M:%S | tr -d '\n' > "$home/drive/$utc_path"
    sleep 1.2
  fi
  first=0
  timeout "$run_limit" "$prog" -x -home "$home" "$s" >>"$out" 2>&1
  status=$?
  [ "$status" -eq 124 ] && fail "timed out: $(basename "$s")"
  [ "$status" -eq 0 ] || fail "exit status $status: $(basename "$s")"
done
grep -qE "AddressSanitizer|LeakSanitizer|ThreadSanitizer|:[0-9]+:[0-9]+: runtime error:" "$out" && fail "sanitizer report"
for s in "${scripts[@]}"; do
  while IFS= read -r line; do
    grep -qF -- "$line" "$out" || fail "missing line: $line"
  done < <(sed -n 's/^-- expect: //p' "$s")
  while IFS= read -r line; do
    grep -qF -- "$line" "$out" && fail "forbidden line: $line"
  done < <(sed -n 's/^-- forbid: //p' "$s")
done
grep -q "FAIL" "$out" && fail "a check failed"
log_under=$(sed -n 's/^-- log-under: //p' "$script")
if [ -n "$log_under" ]; then
  size=$(stat -c %s "$home/log.txt" 2>/dev/null || echo 0)
  [ "$size" -lt "$log_under" ] || fail "log.txt holds $size bytes"
fi
left=$(find "$home" -name '.fwtmp-*' 2>/dev/null)
[ -z "$left" ] || fail "temporary files left: $left"
grep -q "SECRET-BYTES" "$out" && fail "a host file outside the mounts was read"
[ "$(cat "$work/outside/secret.txt")" = "$secret" ] || fail "a host file outside the mounts changed"
stray=$(cd "$work" && find . -path ./home/drive -prune -o -path ./home/cache -prune -o -iname '*pwned*' -print)
[ -z "$stray" ] && grep -q "# fernwick config" "$out" && stray="the config file was read"
[ -z "$stray" ] || fail "a file outside the drive and the cache was reached: $stray"
after=$(cd "$work" && find . -path ./home -prune -o -path ./out.txt -prune -o -print | sort)
[ "$before" = "$after" ] || fail "files appeared outside the home folder: $(diff <(echo "$before") <(echo "$after"))"
cat "$out"
echo "e2e ok: $(basename "$script")"
