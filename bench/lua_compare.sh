#!/bin/bash
# Compares fwlua (cycle charging on) with Debian's lua5.4: for each set of
# programs (bench/scripts_vm: the interpreter, bench/lib_scripts: the
# libraries) the best user+sys time of N runs each, the ratio fwlua/lua5.4
# per program and the geometric mean of the ratios. Outputs must match.
# The whole-machine set runs bench/scripts_vm as kernel processes
# (fernwick -x, headless) and times the whole program the same way.
#   bench/lua_compare.sh [path/to/fwlua] [runs] [path/to/fernwick]
here="$(cd "$(dirname "$0")" && pwd)"
fwlua="${1:-$here/../build/fwlua}"
runs="${2:-5}"
fernwick="${3:-$(dirname "$fwlua")/fernwick}"
ref="$(command -v lua5.4)"
if [ -z "$ref" ]; then echo "lua5.4 not installed"; exit 0; fi
if [ ! -x "$fwlua" ]; then echo "no fwlua at $fwlua"; exit 1; fi
best() {  # best user+sys seconds of $runs runs of "$@"
    local b=""
    for ((r = 0; r < runs; r++)); do
        local t
        /usr/bin/time -o "$tmp" -f "%U %S" "$@" > /dev/null 2>&1
        t=$(awk '{print $1 + $2}' "$tmp")
        if [ -z "$b" ] || awk "BEGIN{exit !($t < $b)}"; then b=$t; fi
    done
    echo "$b"
}
tmp=$(mktemp)
home=$(mktemp -d)
trap 'rm -rf "$tmp" "$home"' EXIT
status=0
for set in scripts_vm lib_scripts; do
    echo "== $set"
    printf "%-14s %9s %9s %7s\n" program lua5.4 fwlua ratio
    logsum=0; n=0
    for f in "$here/$set"/*.lua; do
        name=$(basename "$f" .lua)
        if ! cmp -s <("$ref" "$f" 2>&1) <("$fwlua" "$f" 2>&1); then
            echo "$name: outputs differ"; status=1; continue
        fi
        a=$(best "$ref" "$f"); b=$(best "$fwlua" "$f")
        ratio=$(awk "BEGIN{printf \"%.3f\", ($b > 0 ? $b : 0.001) / ($a > 0 ? $a : 0.001)}")
        printf "%-14s %8.3fs %8.3fs %7s\n" "$name" "$a" "$b" "$ratio"
        logsum=$(awk "BEGIN{print $logsum + log($ratio)}"); n=$((n + 1))
    done
    if [ "$n" -gt 0 ]; then
        awk "BEGIN{printf \"geometric mean of %d ratios: %.3f\n\", $n, exp($logsum / $n)}"
    fi
done
if [ -x "$fernwick" ]; then
    echo "== whole machine: scripts_vm as kernel processes"
    printf "%-14s %9s %9s %7s\n" program lua5.4 fernwick ratio
    logsum=0; n=0
    for f in "$here"/scripts_vm/*.lua; do
        name=$(basename "$f" .lua)
        want=$("$ref" "$f" 2>&1 | tail -1)
        if ! timeout 120 "$fernwick" -x -home "$home/h" "$f" 2>&1 | grep -qF -- "$want"; then
            echo "$name: output missing"; status=1; continue
        fi
        a=$(best "$ref" "$f"); b=$(best timeout 120 "$fernwick" -x -home "$home/h" "$f")
        ratio=$(awk "BEGIN{printf \"%.3f\", ($b > 0 ? $b : 0.001) / ($a > 0 ? $a : 0.001)}")
        printf "%-14s %8.3fs %8.3fs %7s\n" "$name" "$a" "$b" "$ratio"
        logsum=$(awk "BEGIN{print $logsum + log($ratio)}"); n=$((n + 1))
    done
    if [ "$n" -gt 0 ]; then
        awk "BEGIN{printf \"geometric mean of %d ratios: %.3f\n\", $n, exp($logsum / $n)}"
    fi
fi
exit $status
