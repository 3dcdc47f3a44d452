#!/bin/bash
# Compares fwlua (cycle charging on) with Debian's lua5.4: for each set of
# programs (bench/scripts_vm: the interpreter, bench/lib_scripts: the
# libraries) the best user+sys time of N runs each (the two interpreters
# take turns, so load changes meet both), the ratio fwlua/lua5.4 per program
# and the geometric mean of the ratios. Outputs must match.
# The whole-machine set runs the same programs as kernel processes
# (fernwick -x, headless, on the stand-in system). Its time is the run's
# time less the time of a run whose program only prints (start-up, the
# system processes and shutdown). The machine also works every frame (the
# system's processes, the mixer), and a program gets only its share of a
# frame's cycles; the last column also takes off that per-frame work, for as
# many frames as the program's cycles need (fwlua --stats counts them, the
# stand-in system gives a program 0.3 of a frame's 279,620), so that it
# compares the interpreter inside a kernel process.
#   bench/lua_compare.sh [path/to/fwlua] [runs] [path/to/fernwick]
here="$(cd "$(dirname "$0")" && pwd)"
fwlua="${1:-$here/../build/fwlua}"
runs="${2:-5}"
fernwick="${3:-$(dirname "$fwlua")/fernwick}"
ref="$(command -v lua5.4)"
if [ -z "$ref" ]; then echo "lua5.4 not installed"; exit 0; fi
if [ ! -x "$fwlua" ]; then echo "no fwlua at $fwlua"; exit 1; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
ratio() { awk "BEGIN{printf \"%.3f\", ($2 > 0.0005 ? $2 : 0.0005) / ($1 > 0.0005 ? $1 : 0.0005)}"; }
geomean() { # label, ratios...
    local label=$1; shift
    [ $# -gt 0 ] && printf '%s\n' "$@" | awk -v l="$label" '{s += log($1); n++} END{printf "geometric mean of %d ratios (%s): %.3f, highest %.3f\n", n, l, exp(s / n), m} {if ($1 > m) m = $1}'
}
all=()
for set in scripts_vm lib_scripts; do
    echo "== $set"
    printf "%-14s %9s %9s %7s\n" program lua5.4 fwlua ratio
    rs=()
    for f in "$here/$set"/*.lua; do
        name=$(basename "$f" .lua)
        if ! cmp -s <("$ref" "$f" 2>&1) <("$fwlua" "$f" 2>&1); then
            echo "$name: outputs differ"; status=1; continue
        fi
        read -r a b < <(python3 "$here/cpu_time.py" "$runs" "$ref" "$f" --- "$fwlua" "$f" | tr '\n' ' ')
        r=$(ratio "$a" "$b")
        printf "%-14s %8.3fs %8.3fs %7s\n" "$name" "$a" "$b" "$r"
        rs+=("$r"); all+=("$r")
    done
    geomean "$set" "${rs[@]}"
done
geomean "both sets" "${all[@]}"
if [ -x "$fernwick" ]; then
    echo "== whole machine: scripts_vm as kernel processes"
    echo 'print("ready")' > "$work/empty.lua"
    echo 'for i = 1, 1000 do flip() end print("ready")' > "$work/idle.lua"
    read -r e idle < <(python3 "$here/cpu_time.py" "$runs" \
        "$fernwick" -x -home "$work/h" "$work/empty.lua" --- "$fernwick" -x -home "$work/h" "$work/idle.lua" | tr '\n' ' ')
    per_frame=$(awk "BEGIN{print ($idle - $e) / 1000}")
    printf "(start-up and shutdown %.3fs, per-frame work %.1fus, both taken off)\n" "$e" "$(awk "BEGIN{print $per_frame * 1e6}")"
    printf "%-14s %9s %9s %7s %9s %7s\n" program lua5.4 fernwick ratio "-frames" ratio
    rs=(); rf=()
    for f in "$here"/scripts_vm/*.lua; do
        name=$(basename "$f" .lua)
        # Every line of the program's output must show up (the system adds
        # its own lines around it).
        out=$(timeout 120 "$fernwick" -x -home "$work/h" "$f" 2>&1)
        missing=$("$ref" "$f" 2>&1 | while IFS= read -r line; do
            grep -qxF -- "$line" <<<"$out" || { echo "$line"; break; }
        done)
        if [ -n "$missing" ]; then
            why=$(grep -h "ERROR" "$work/h/log.txt" 2>/dev/null | tail -1)
            echo "$name: output missing (${why:-no error logged})"; status=1; continue
        fi
        read -r a b < <(python3 "$here/cpu_time.py" "$runs" "$ref" "$f" \
            --- timeout 120 "$fernwick" -x -home "$work/h" "$f" | tr '\n' ' ')
        cycles=$("$fwlua" --stats "$f" 2>&1 >/dev/null | awk '/^cycles:/{print $2}')
        b=$(awk "BEGIN{print $b - $e}")
        c=$(awk "BEGIN{print $b - ${cycles:-0} / (0.3 * 279620) * $per_frame}")
        r=$(ratio "$a" "$b"); r2=$(ratio "$a" "$c")
        printf "%-14s %8.3fs %8.3fs %7s %8.3fs %7s\n" "$name" "$a" "$b" "$r" "$c" "$r2"
        rs+=("$r"); rf+=("$r2")
    done
    geomean "whole machine" "${rs[@]}"
    geomean "whole machine less frames" "${rf[@]}"
fi
exit $status
