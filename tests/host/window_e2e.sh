#!/usr/bin/env bash
# window_e2e.sh PROGRAM SYSROM_BUILD
# Runs PROGRAM in a window under a virtual X server, first on a small test
# system (tests/host/window_rom), then on a system that never applies the
# settings (no window may open), then on the stand-in system, and checks the
# pictures read back from the renderer: the boot screen first, then the
# display process's picture. Then runs it with no display at all and checks
# that it falls back to headless.
set -u
prog=$1
rom_build=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/needs.sh"
needs Xvfb xdpyinfo python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The program reads sysrom.dat from its own folder.
cp "$prog" "$work/fernwick"
"$rom_build" "$work/sysrom.dat" "$here/window_rom" || fail "could not build the test system"
mkdir -p "$work/frames" "$work/frames2"

# Under the sanitizers the window runs check memory errors but not leaks: the
# desktop-bus and GL libraries keep blocks at exit (some from unloaded
# modules, which no suppression can name). The headless run below and the
# other end-to-end runs check leaks of the program itself.
extra=()
[ -n "${ASAN_OPTIONS:-}" ] && extra=(ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0")
window_run() { # frames-folder output program args...
  local frames=$1 out=$2; shift 2
  env "${extra[@]}" FERNWICK_READBACK_DIR="$frames" timeout 120 \
    bash "$here/../support/with_xvfb.sh" "$@" >"$out" 2>&1
  local status=$?
  cat "$out"
  [ "$status" -eq 124 ] && fail "timed out"
  [ "$status" -eq 0 ] || fail "exit status $status"
  grep -qE "AddressSanitizer|runtime error:" "$out" && fail "sanitizer report"
  return 0
}

# The test system: its display process draws a fixed picture.
window_run "$work/frames" "$work/out.txt" "$work/fernwick" -home "$work/home"
grep -q "creating SDL window" "$work/home/log.txt" || fail "no window was created"
python3 "$here/check_frames.py" test-rom "$work/frames" || fail "test system frames"

# A system that never applies the settings gets no window; its frames still run.
mkdir -p "$work/quiet_rom" "$work/quiet"
cp "$prog" "$work/quiet/fernwick"
printf 'for i = 1, 120 do flip() end\n_printh("quiet system done")\n_signal(33)\nwhile true do flip() end\n' >"$work/quiet_rom/boot.lua"
"$rom_build" "$work/quiet/sysrom.dat" "$work/quiet_rom" || fail "could not build the quiet system"
window_run "$work/frames3" "$work/out4.txt" "$work/quiet/fernwick" -home "$work/home4"
grep -q "quiet system done" "$work/out4.txt" || fail "the quiet system did not run"
grep -q "creating SDL window" "$work/home4/log.txt" && fail "a window opened without settings"
grep -q "running headless" "$work/out4.txt" && fail "the quiet system ran headless"

# The stand-in system (sysrom.dat beside PROGRAM): its boot applies the
# settings and so opens the window; the boot screen first, then the program's
# picture as the window manager composes it, for good.
printf 'for i = 1, 200 do cls(12) flip() end\n_signal(33)\n' >"$work/quit.lua"
window_run "$work/frames2" "$work/out2.txt" "$prog" -home "$work/home2" "$work/quit.lua"
grep -q "creating SDL window" "$work/home2/log.txt" || fail "the stand-in system opened no window"
python3 "$here/check_frames.py" stand-in "$work/frames2" || fail "stand-in system frames"

# No display and no -x: the program says so and runs headless.
env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER timeout 60 "$work/fernwick" -home "$work/home3" "$work/quit.lua" \
  >"$work/out3.txt" 2>&1
status=$?
cat "$work/out3.txt"
[ "$status" -eq 0 ] || fail "headless fallback: exit status $status"
grep -q "running headless" "$work/out3.txt" || fail "no fallback line"
echo "window e2e ok"
