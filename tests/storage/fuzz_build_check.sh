#!/usr/bin/env bash
# fuzz_build_check.sh SOURCE_DIR BUILD_DIR
# Builds the storage fuzz targets as libFuzzer programs with clang (without
# the sanitizers, optimisation and debug information, so that it stays
# quick, on every core) and runs each a few hundred times from its corpus:
# keeps tests/storage/fuzz.sh linking. Without clang or its fuzzer runtime
# the test is skipped, or fails under CI (tests/support/needs.sh).
set -u
src=$1
bin=$2/fuzz-check
. "$src/tests/support/needs.sh"
needs clang clang++
# one build at a time in the folder (two test runs of one build folder)
mkdir -p "$bin"
exec 9>"$bin/.lock"
flock 9
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' > "$2/fuzz_probe.cpp"
clang++ -fsanitize=fuzzer "$2/fuzz_probe.cpp" -o "$2/fuzz_probe" 2>/dev/null ||
  tool_missing "clang's libFuzzer runtime" "clang++ -fsanitize=fuzzer does not link"
CC=clang CXX=clang++ cmake -S "$src" -B "$bin" -DCMAKE_BUILD_TYPE=Debug -DFW_FUZZ=ON -DFW_BENCH=OFF \
  -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DCMAKE_C_FLAGS_DEBUG=-O0 -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null || exit 1
targets=()
for f in "$src"/tests/storage/fuzz/fuzz_*.cpp; do targets+=("storage_$(basename "$f" .cpp)"); done
cmake --build "$bin" -j "$(nproc 2>/dev/null || echo 2)" --target "${targets[@]}" >"$bin/build.log" 2>&1 ||
  { grep -E -A3 "error|undefined|Error" "$bin/build.log" | head -60; echo "FAIL: the fuzz targets do not build"; exit 1; }
mkdir -p "$bin/artifacts"
for t in "${targets[@]}"; do
  name=${t#storage_}
  work=$(mktemp -d)
  cp -r "$src/tests/storage/fuzz/corpus/$name/." "$work/"
  "$bin/$t" -runs=300 -seed=1 -artifact_prefix="$bin/artifacts/" "$work" >"$bin/$name.log" 2>&1
  status=$?
  rm -rf "$work"
  [ $status -eq 0 ] || { tail -n 20 "$bin/$name.log"; echo "FAIL: $t"; exit 1; }
  echo "$t ok"
done
