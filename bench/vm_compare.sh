#!/bin/bash
# Compares the interpreter with two reference interpreters side by side on
# bench/scripts_cmp (programs valid for all three): Debian's lua5.4 and
# LuaJIT's interpreter with its compiler off (`luajit -joff`), both run only
# as references. For each program the best user+sys time of N runs (the
# interpreters take turns, so load changes meet all alike), the ratios
# fwlua/lua5.4 and fwlua/luajit-joff, and their geometric means. Outputs
# must match (a difference is reported and sets the exit status); speed
# never fails the run. With a second fwlua (an older build) its time and its
# ratio to the first are shown as well, from the same rounds.
#   bench/vm_compare.sh [path/to/fwlua] [runs] [path/to/older/fwlua]
here="$(cd "$(dirname "$0")" && pwd)"
fwlua="${1:-$here/../build/fwlua}"
runs="${2:-5}"
old="${3:-}"
lua="$(command -v lua5.4)"
jit="$(command -v luajit)"
if [ -z "$lua" ] || [ -z "$jit" ]; then echo "vm_compare: lua5.4 or luajit not installed, skipped"; exit 0; fi
if [ ! -x "$fwlua" ]; then echo "no fwlua at $fwlua"; exit 1; fi
status=0
ratio() { awk "BEGIN{printf \"%.3f\", ($1 > 0.0005 ? $1 : 0.0005) / ($2 > 0.0005 ? $2 : 0.0005)}"; }
geomean() { # label, ratios...
    local label=$1; shift
    [ $# -gt 0 ] && printf '%s\n' "$@" | awk -v l="$label" '{s += log($1); n++; if ($1 > m) m = $1} END{printf "  %-22s geometric mean %.3f, highest %.3f (%d programs)\n", l, exp(s / n), m, n}'
}
echo "== scripts_cmp: fwlua against lua5.4 and luajit -joff (best of $runs, user+sys)"
if [ -n "$old" ]; then
    printf "%-12s %8s %8s %8s %8s %7s %7s %7s\n" program lua5.4 ljoff fwlua old /lua5.4 /ljoff new/old
else
    printf "%-12s %8s %8s %8s %7s %7s\n" program lua5.4 ljoff fwlua /lua5.4 /ljoff
fi
r1=(); r2=(); r3=()
for f in "$here"/scripts_cmp/*.lua; do
    name=$(basename "$f" .lua)
    want=$("$lua" "$f" 2>&1)
    if [ "$want" != "$("$jit" -joff "$f" 2>&1)" ]; then echo "$name: luajit output differs"; status=1; continue; fi
    if [ "$want" != "$("$fwlua" "$f" 2>&1)" ]; then echo "$name: fwlua output differs"; status=1; continue; fi
    if [ -n "$old" ]; then
        read -r a b c d < <(python3 "$here/cpu_time.py" "$runs" "$lua" "$f" --- "$jit" -joff "$f" \
            --- "$fwlua" "$f" --- "$old" "$f" | tr '\n' ' ')
        x=$(ratio "$c" "$a"); y=$(ratio "$c" "$b"); z=$(ratio "$c" "$d")
        printf "%-12s %7.3fs %7.3fs %7.3fs %7.3fs %7s %7s %7s\n" "$name" "$a" "$b" "$c" "$d" "$x" "$y" "$z"
        r3+=("$z")
    else
        read -r a b c < <(python3 "$here/cpu_time.py" "$runs" "$lua" "$f" --- "$jit" -joff "$f" \
            --- "$fwlua" "$f" | tr '\n' ' ')
        x=$(ratio "$c" "$a"); y=$(ratio "$c" "$b")
        printf "%-12s %7.3fs %7.3fs %7.3fs %7s %7s\n" "$name" "$a" "$b" "$c" "$x" "$y"
    fi
    r1+=("$x"); r2+=("$y")
done
geomean "fwlua / lua5.4" "${r1[@]}"
geomean "fwlua / luajit -joff" "${r2[@]}"
[ -n "$old" ] && geomean "fwlua / older fwlua" "${r3[@]}"
exit $status
