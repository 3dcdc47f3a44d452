#!/usr/bin/env bash
# Builds the script fuzz target with clang's libFuzzer (and ASan/UBSan) and
# runs it for a bounded time from the committed corpus, in forked workers
# that go on after a crash or a hang (their inputs land in build-fuzz/).
#   bash tests/script/fuzz.sh [seconds, default 60] [workers, default 2]
set -euo pipefail
cd "$(dirname "$0")/../.."
secs=${1:-60}
workers=${2:-2}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFW_SANITIZE=ON -DFW_FUZZ=ON -DFW_BENCH=OFF \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build build-fuzz -j "$workers" --target script_fuzz_chunk
work=build-fuzz/script_corpus
mkdir -p "$work"
cp -r tests/script/fuzz/corpus/fuzz_chunk/. "$work/"
cp tests/script/oracle/*.lua tests/script/rt_scripts/*.lua "$work/"
ASAN_OPTIONS=detect_leaks=1 build-fuzz/script_fuzz_chunk -max_total_time="$secs" -timeout=10 -rss_limit_mb=1024 \
  -max_len=4096 -dict=tests/script/fuzz/fuzz.dict -fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 \
  -ignore_ooms=1 -artifact_prefix=build-fuzz/ -print_final_stats=1 "$work" 2>&1 | tail -n 20
