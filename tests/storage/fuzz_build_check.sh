#!/usr/bin/env bash
# fuzz_build_check.sh SOURCE_DIR BUILD_DIR
# Builds the storage fuzz targets as libFuzzer programs with clang (without
# the sanitizers and optimisation, so that it stays quick) and runs each a
# few hundred times from its corpus: keeps tests/storage/fuzz.sh linking.
# Skipped (77) when clang or its fuzzer runtime is missing.
set -u
src=$1
bin=$2/fuzz-check
command -v clang++ >/dev/null || { echo "clang++ not found: skipped"; exit 77; }
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' > "$2/fuzz_probe.cpp"
clang++ -fsanitize=fuzzer "$2/fuzz_probe.cpp" -o "$2/fuzz_probe" 2>/dev/null || { echo "no libFuzzer runtime: skipped"; exit 77; }
CC=clang CXX=clang++ cmake -S "$src" -B "$bin" -DCMAKE_BUILD_TYPE=Debug -DFW_FUZZ=ON -DFW_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-O0 -fsanitize=fuzzer-no-link" >/dev/null || exit 1
targets=()
for f in "$src"/tests/storage/fuzz/fuzz_*.cpp; do targets+=("storage_$(basename "$f" .cpp)"); done
cmake --build "$bin" -j 4 --target "${targets[@]}" 2>&1 | grep -E "error|undefined|Error" && exit 1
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
