#!/bin/bash
# Compares fwlua with Debian's lua5.4 on the library-heavy programs in
# bench/lib_scripts: best user+sys time of N runs each, the ratio
# fwlua/lua5.4 per program and the geometric mean. Outputs must match.
#   bench/lib_compare.sh [path/to/fwlua] [runs]
here="$(cd "$(dirname "$0")" && pwd)"
fwlua="${1:-$here/../build/fwlua}"
runs="${2:-3}"
ref="$(command -v lua5.4)"
if [ -z "$ref" ]; then echo "lua5.4 not installed"; exit 0; fi
if [ ! -x "$fwlua" ]; then echo "no fwlua at $fwlua"; exit 0; fi
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
best() {  # best user+sys seconds of $runs runs of "$@"
    local b=""
    for ((r = 0; r < runs; r++)); do
        /usr/bin/time -o "$tmp" -f "%U %S" "$@" > /dev/null 2>&1
        local t
        t=$(awk '{print $1 + $2}' "$tmp")
        if [ -z "$b" ] || awk "BEGIN{exit !($t < $b)}"; then b=$t; fi
    done
    echo "$b"
}
printf "%-14s %9s %9s %7s\n" program lua5.4 fwlua ratio
logsum=0; n=0; status=0
for f in "$here"/lib_scripts/*.lua; do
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
exit $status
