# Common ground of the shell tests, sourced at their top: a scratch folder
# $work removed on exit, fail(), needs() for the tools a test cannot go
# without, a check for sanitizer reports and run_apart() for a run with its
# standard output and error kept apart.
set -u
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
sanitizer_re="AddressSanitizer|LeakSanitizer|ThreadSanitizer|:[0-9]+:[0-9]+: runtime error:"

# needs TOOL...: see needs.sh (a missing tool fails under CI, skips elsewhere)
. "$(dirname "${BASH_SOURCE[0]}")/needs.sh"

# no_sanitizer_report FILE...: fails the test on a sanitizer's report in a FILE
no_sanitizer_report() {
  grep -qE "$sanitizer_re" "$@" && fail "sanitizer report"
  return 0
}

# run_apart NAME STATUS COMMAND...: COMMAND (at most 60 s) with standard
# output in $work/NAME.out and standard error in $work/NAME.err, both shown;
# fails the test unless it ends with STATUS and without a sanitizer report.
run_apart() {
  local name=$1 want=$2; shift 2
  timeout 60 "$@" >"$work/$name.out" 2>"$work/$name.err"
  local status=$?
  echo "== $name: status $status"
  sed 's/^/  out: /' "$work/$name.out"
  sed 's/^/  err: /' "$work/$name.err"
  [ "$status" -eq 124 ] && fail "$name: timed out"
  [ "$status" -eq "$want" ] || fail "$name: exit status $status, expected $want"
  grep -qE "$sanitizer_re" "$work/$name.out" "$work/$name.err" && fail "$name: sanitizer report"
  return 0
}
