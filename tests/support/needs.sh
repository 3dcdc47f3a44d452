# Tools a test cannot go without, sourced by the runners. A missing tool
# fails the test, naming it, when CI=true (CI installs every tool: a test
# that did not run must not count as passed); elsewhere the test is skipped
# (status 77, registered as skippable) with a line saying why.

# tool_missing TOOL [WHAT]: ends the test for want of TOOL
tool_missing() {
  if [ "${CI:-}" = true ]; then
    echo "FAIL: $1 is not installed${2:+ ($2)}; CI runs every test (bash dev.sh test installs it)"
    exit 1
  fi
  echo "SKIP: $1 is not installed${2:+ ($2)}"
  exit 77
}

# needs TOOL...: each TOOL on PATH, or the test ends (see above)
needs() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || tool_missing "$tool"
  done
}

# has_tool TOOL WHAT: whether TOOL is on PATH, for a part of a test that can
# be left out. Missing: under CI the test fails at once; elsewhere a line
# says that WHAT is left out and $tools_left_out names it, so that the
# runner can end with exit_left_out instead of a plain pass.
tools_left_out=
has_tool() {
  command -v "$1" >/dev/null && return 0
  [ "${CI:-}" = true ] && tool_missing "$1" "$2"
  echo "NOTE: $1 is not installed: $2 left out"
  tools_left_out="$tools_left_out $1"
  return 1
}

# exit_left_out STATUS: ends a runner; a pass with parts left out for want of
# a tool counts as skipped (77), never as passed
exit_left_out() {
  if [ "$1" -eq 0 ] && [ -n "$tools_left_out" ]; then
    echo "SKIP: passed without${tools_left_out}"
    exit 77
  fi
  exit "$1"
}
