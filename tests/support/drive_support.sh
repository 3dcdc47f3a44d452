# Sourced by the runners. support_to_drive SCRIPT DRIVE: when SCRIPT names a
# shared support script (/support/...), tests/support/*.lua go on the
# machine's drive folder DRIVE as /support, with slack.txt: how many times
# longer than on a plain build a frame gap may be (sanitizer builds run
# several times slower).
fw_support=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
support_to_drive() {
  grep -q "/support/" "$1" || return 0
  mkdir -p "$2/support"
  cp "$fw_support"/*.lua "$2/support/"
  if [ -n "${ASAN_OPTIONS:-}${TSAN_OPTIONS:-}" ]; then echo 4; else echo 1; fi >"$2/support/slack.txt"
}
