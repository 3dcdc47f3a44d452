# Sourced by the runners. support_to_drive SCRIPT DRIVE: when SCRIPT names a
# shared support script (/support/...), tests/support/*.lua go on the
# machine's drive folder DRIVE as /support, with slack.txt: time_slack when
# SCRIPT measures frame gaps, else build_slack.
fw_support=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# build_slack: how many times slower than a plain build this build runs (the
# sanitizer builds run several times slower)
build_slack() {
  if [ -n "${ASAN_OPTIONS:-}${TSAN_OPTIONS:-}" ]; then echo 4; else echo 1; fi
}

# time_slack: how many times longer than on a plain build on a quiet machine
# a frame gap may be: build_slack times the machine's load factor, measured
# just before the run (load_factor.py); says both on standard error.
time_slack() {
  local build load
  build=$(build_slack)
  load=$(python3 "$fw_support/load_factor.py") || load=1.0
  echo "time slack: build $build, machine load $load" >&2
  awk -v a="$build" -v b="$load" 'BEGIN { printf "%.1f\n", a * b }'
}

support_to_drive() {
  grep -q "/support/" "$1" || return 0
  mkdir -p "$2/support"
  cp "$fw_support"/*.lua "$2/support/"
  if grep -q "/support/frame_gaps.lua" "$1"; then time_slack; else build_slack; fi >"$2/support/slack.txt"
}
