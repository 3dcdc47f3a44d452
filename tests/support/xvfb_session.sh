# The window tests' session under a virtual X server of its own, sourced by
# a test after shell_test.sh. The test writes its person's part to
# $work/session.sh and runs it with xvfb_session; the session script finds
# the helpers below (window, screenshots, waits, stopping a run) already
# sourced, runs in $WORK and names its checkers from $HERE, the test's folder.
fw_support=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$fw_support/needs.sh"
needs Xvfb xdpyinfo

# xvfb_session SECONDS [NAME=VALUE...]: $work/session.sh under its own
# 1280x720 virtual X server (tests/support/with_xvfb.sh) for at most SECONDS,
# with the NAME=VALUEs in its environment and the leak checker off (the
# desktop libraries leak). Its output goes to $work/session.txt and is shown;
# $status is its status.
xvfb_session() {
  local seconds=$1 extra=()
  shift
  [ -n "${ASAN_OPTIONS:-}" ] && extra=(ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0")
  env "${extra[@]}" WORK="$work" HERE="$(cd "$(dirname "$0")" && pwd)" FW_SUPPORT="$fw_support" "$@" \
    timeout "$seconds" bash "$fw_support/with_xvfb.sh" \
    bash -c 'set -u; . "$FW_SUPPORT/xvfb_session.sh"; cd "$WORK" && . "$WORK/session.sh"' \
    >"$work/session.txt" 2>&1
  status=$?
  cat "$work/session.txt"
}

# show_runs NAME...: the standard output and error of the runs NAME
# ($work/NAME.out, $work/NAME.err)
show_runs() {
  local p
  for p in "$@"; do
    echo "--- $p: standard output"; cat "$work/$p.out" 2>/dev/null
    echo "--- $p: standard error"; cat "$work/$p.err" 2>/dev/null
  done
}

# ---- in the session

# The program's window (the newest), empty while there is none.
window() { xdotool search --name Fernwick 2>/dev/null | tail -1; }

# screenshot NAME: the X screen, or the window alone when $shot_window is
# set, as $WORK/NAME.ppm
screenshot() {
  if [ -n "${shot_window:-}" ]; then
    local w
    w=$(window)
    [ -n "$w" ] && import -window "$w" -depth 8 "$WORK/$1.ppm" 2>/dev/null
  else
    import -window root -depth 8 "$WORK/$1.ppm" 2>/dev/null
  fi
}

# Waits in the session are generous and stretch under the sanitizers: a
# slow or busy machine is no failure. Screenshot waits count from the
# program's readiness (its window is there), not from its launch.
wait_scale=1
[ -n "${ASAN_OPTIONS:-}${TSAN_OPTIONS:-}" ] && wait_scale=4

# window_ready: the program's window is there (within 120 s)
window_ready() {
  local end=$((SECONDS + 120 * wait_scale))
  until [ -n "$(window)" ]; do
    [ "$SECONDS" -ge "$end" ] && { echo "no window after $((120 * wait_scale)) s"; return 1; }
    sleep 0.25
  done
}

# shot_until NAME SECONDS COMMAND...: screenshots as NAME until COMMAND (with
# {} standing for the screenshot's file) passes, for up to SECONDS once the
# window is there; its output is in $WORK/NAME.txt
shot_until() {
  local name=$1 seconds=$2 end args a
  shift 2
  args=()
  for a in "$@"; do [ "$a" = "{}" ] && a=$WORK/$name.ppm; args+=("$a"); done
  window_ready >"$WORK/$name.txt" || return 1
  end=$((SECONDS + seconds * wait_scale))
  while true; do
    screenshot "$name" && "${args[@]}" >"$WORK/$name.txt" && return 0
    [ "$SECONDS" -ge "$end" ] && return 1
    sleep 0.25
  done
}

# wait_for FILE TEXT [SECONDS]: TEXT turns up in FILE (within 60 s)
wait_for() {
  local end=$((SECONDS + ${3:-60} * wait_scale))
  until grep -qsF -- "$2" "$1"; do
    [ "$SECONDS" -ge "$end" ] && return 1
    sleep 0.25
  done
}

# focus_window: the program's window takes the focus (within 5 s)
focus_window() {
  local w i
  w=$(window)
  [ -n "$w" ] || return 1
  xdotool windowfocus "$w" 2>/dev/null
  for i in $(seq 1 20); do
    [ "$(xdotool getwindowfocus 2>/dev/null)" = "$w" ] && return 0
    sleep 0.25
  done
  return 1
}

# stop_run PID: asks the run to end, kills it after 10 s; its exit status
stop_run() {
  local i
  kill -TERM "$1" 2>/dev/null
  for i in $(seq 1 40); do kill -0 "$1" 2>/dev/null || break; sleep 0.25; done
  kill -0 "$1" 2>/dev/null && { echo "the run did not end"; kill -9 "$1"; }
  wait "$1"
}
