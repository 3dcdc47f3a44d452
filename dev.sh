#!/usr/bin/env bash
# Set up, build, run and test Fernwick.
#   bash dev.sh run    install what is missing, build, run a demo on the stand-in system
#                      (in a window when a display is available, else headless)
#   bash dev.sh test   build and run every test (those that bound wall-clock time
#                      last, one at a time)
#   bash dev.sh asan   build and run the tests under ASan and UBSan (build-asan/)
#   bash dev.sh tsan   build and run the audio tests under ThreadSanitizer (build-tsan/),
#                      with SDL's audio device thread running, and the cartridge writer
#   bash dev.sh bench  build and run the benchmarks (the other commands leave them out)
#   bash dev.sh pgo    optional: a profile-guided build of fwlua and fernwick in
#                      build-pgo/ (trained on the bench scripts), compared with lua5.4
# CI=true (set by .ci/run): a test that cannot run for want of a tool fails,
# naming it, instead of being skipped.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc 2>/dev/null || echo 2)

install_missing() {
  # the tests' tools: lua5.4 (the stock interpreter they compare with), Xvfb
  # and xdpyinfo (x11-utils) for the window tests, xdotool and ImageMagick's
  # import to drive and read the windows, clang with its libFuzzer runtime
  local pkgs=(cmake g++ make pkg-config libsdl2-dev liblz4-dev libgif-dev liblodepng-dev
              libgtest-dev libbenchmark-dev libcurl4 lua5.4 xvfb x11-utils python3 clang
              libclang-rt-dev xdotool imagemagick strace)
  local missing=()
  for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
  fi
}

build() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

# The tests that bound wall-clock time (label "timing") measure the machine
# too: they run after the others, one at a time, so that no other test's load
# decides them. Both steps run; either failing fails.
run_tests() { # dir
  local bad=0
  ctest --test-dir "$1" -j "$jobs" --output-on-failure -LE timing || bad=1
  ctest --test-dir "$1" --output-on-failure -L timing || bad=1
  return $bad
}

case "${1:-run}" in
  run)
    install_missing
    build build -DFW_BENCH=OFF
    home=$(mktemp -d)
    if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
      # A window: the machine keeps running until the window is closed.
      build/fernwick -home "$home" sysrom/demo.lua
    else
      # No display: headless (-x), and the program ends when the start-up
      # program does.
      build/fernwick -x -home "$home" sysrom/demo.lua
    fi
    ;;
  test)
    install_missing
    build build -DFW_BENCH=OFF
    run_tests build
    ;;
  asan)
    install_missing
    build build-asan -DFW_SANITIZE=ON -DFW_BENCH=OFF
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 run_tests build-asan
    ;;
  tsan)
    install_missing
    cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Release -DFW_SANITIZE_THREAD=ON -DFW_BENCH=OFF >/dev/null
    cmake --build build-tsan -j "$jobs" --target test_audio test_storage fernwick sysrom
    export TSAN_OPTIONS=halt_on_error=1:exitcode=66
    build-tsan/test_audio
    # the cartridge writer thread, in the unit tests and in a running machine
    build-tsan/test_storage --gtest_filter='Pdisk.WriterThread*'
    for s in big_writeback big_quit; do
      bash tests/storage/e2e_run.sh build-tsan/fernwick tests/storage/e2e/$s.lua
    done
    ;;
  bench)
    install_missing
    # luajit: a speed reference for bench/vm_compare.sh only, run, never linked
    dpkg-query -W -f='${Status}' luajit 2>/dev/null | grep -q "install ok installed" || {
      sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
      { $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq luajit; } || true; }
    build build -DFW_BENCH=ON
    for b in build/bench_*; do [ -x "$b" ] && "$b"; done
    for s in bench/*.sh; do [ -f "$s" ] && bash "$s"; done
    ;;
  pgo)
    # Two stages in one folder, so that the profiles match the objects.
    install_missing
    rm -rf build-pgo/pgo
    build build-pgo -DFW_PGO=generate -DFW_TESTS=OFF -DFW_BENCH=OFF
    for f in bench/scripts_vm/*.lua bench/lib_scripts/*.lua; do build-pgo/fwlua "$f" >/dev/null; done
    build build-pgo -DFW_PGO=use -DFW_TESTS=OFF -DFW_BENCH=OFF
    bash bench/lua_compare.sh build-pgo/fwlua
    ;;
  *) echo "usage: bash dev.sh run|test|asan|tsan|bench|pgo" >&2; exit 2 ;;
esac
