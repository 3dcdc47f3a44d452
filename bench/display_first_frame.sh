#!/usr/bin/env bash
# Milliseconds from program start to the first composed frame of a windowed
# run (target: under 100 ms), from the program's own log, with the machine's
# reset (before the root process exists) and window creation shown apart. Uses a virtual X server when there is one,
# else SDL's dummy video driver.
set -eu
cd "$(dirname "$0")/.."
prog=build/fernwick
[ -x "$prog" ] || { echo "display_first_frame: build first"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'for i = 1, 3 do flip() end\n_signal(33)\n' >"$work/quit.lua"
run() { # label, command...
  local label=$1; shift
  "$@" "$prog" -home "$work/home_$label" "$work/quit.lua" >/dev/null 2>&1 || true
  awk -v label="$label" '
    /creating process 1 / && !r { r = substr($1, 2) + 0 }
    /creating SDL window/ { w0 = substr($1, 2) + 0 }
    /renderer_scale/ { w1 = substr($1, 2) + 0 }
    /first frame composed/ && !f { f = substr($1, 2) + 0 }
    END {
      if (!f) { printf "display_first_frame (%s): no frame composed\n", label; exit }
      printf "display_first_frame (%s): %d ms from start to the first composed frame (target 100): %d ms reset before the root exists, %d ms creating the window, %d ms the rest\n", label, f, r, w1 - w0, f - r - (w1 - w0)
    }' "$work/home_$label/log.txt"
}
run dummy env SDL_VIDEODRIVER=dummy
command -v xvfb-run >/dev/null && run xvfb xvfb-run -a -s "-screen 0 1280x720x24"
exit 0
