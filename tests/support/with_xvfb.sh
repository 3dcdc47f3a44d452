#!/usr/bin/env bash
# with_xvfb.sh COMMAND...
# Runs COMMAND under a virtual X server of its own (one 1280x720 screen of
# 24 bits). The server picks a free display number itself (-displayfd), so
# any number of these run side by side, and COMMAND starts only once the
# display answers a client. COMMAND finds DISPLAY set and the server's
# process id in FW_XVFB_PID; its status is this script's, and the server
# ends with it. A server that is not up within FW_XVFB_READY_SECONDS (60)
# fails the run (status 1) with its log.
set -u
. "$(dirname "${BASH_SOURCE[0]}")/needs.sh"
needs Xvfb xdpyinfo
limit=${FW_XVFB_READY_SECONDS:-60}
dir=$(mktemp -d)
server=
command_pid=
finish() {
  [ -n "$command_pid" ] && kill "$command_pid" 2>/dev/null
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap finish EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
give_up() {
  echo "with_xvfb: $*" >&2
  sed 's/^/with_xvfb: server: /' "$dir/server.log" >&2
  exit 1
}

Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$dir/display" >"$dir/server.log" 2>&1 </dev/null &
server=$!
# The server writes its number, then a newline, once it takes connections.
end=$((SECONDS + limit))
until [ "$(wc -l <"$dir/display")" -ge 1 ]; do
  kill -0 "$server" 2>/dev/null || give_up "the X server ended before it was ready"
  [ "$SECONDS" -ge "$end" ] && give_up "no X server ready after $limit s"
  sleep 0.05
done
display=:$(head -1 "$dir/display")
until DISPLAY=$display xdpyinfo >/dev/null 2>&1; do
  kill -0 "$server" 2>/dev/null || give_up "the X server on $display ended"
  [ "$SECONDS" -ge "$end" ] && give_up "the X server on $display does not answer after $limit s"
  sleep 0.1
done

echo "with_xvfb: X server $server on $display answers" >&2
# In the background, so that a signal to this script ends server and command.
DISPLAY=$display FW_XVFB_PID=$server "$@" <&0 &
command_pid=$!
wait "$command_pid"
status=$?
command_pid=
exit "$status"
