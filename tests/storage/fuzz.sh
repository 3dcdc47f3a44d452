#!/usr/bin/env bash
# Builds the storage fuzz targets with clang's libFuzzer (and ASan/UBSan) and
# runs each for a bounded time, starting from the committed corpus.
#   bash tests/storage/fuzz.sh [seconds per target, default 30]
set -euo pipefail
cd "$(dirname "$0")/../.."
secs=${1:-30}
jobs=$(nproc 2>/dev/null || echo 2)
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFW_SANITIZE=ON -DFW_FUZZ=ON -DFW_BENCH=OFF \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
targets=()
for src in tests/storage/fuzz/fuzz_*.cpp; do targets+=("storage_$(basename "$src" .cpp)"); done
cmake --build build-fuzz -j "$jobs" --target "${targets[@]}"
# Crash and leak inputs land in the build folder (ignored by git), never in
# the working folder.
mkdir -p build-fuzz/artifacts
for t in "${targets[@]}"; do
  name=${t#storage_}
  work=$(mktemp -d)
  cp -r "tests/storage/fuzz/corpus/$name/." "$work/"
  echo "== $t for ${secs}s"
  "build-fuzz/$t" -max_total_time="$secs" -print_final_stats=1 -artifact_prefix=build-fuzz/artifacts/ "$work" 2>&1 | tail -n 4
  rm -rf "$work"
done
