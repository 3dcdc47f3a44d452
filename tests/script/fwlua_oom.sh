#!/usr/bin/env bash
# fwlua out of memory under sliced runs: the error report (with or without a
# traceback) must come out and the run end with status 1, never abort.
#   fwlua_oom.sh FWLUA
set -u
fwlua=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat >"$tmp/grow.lua" <<'LUA'
local t = {}
local function f(n)
  if n == 0 then for i = 1, 1e6 do t[i] = tostring(i) .. "x" end end
  return f(n - 1) + 1
end
f(30)
LUA
cat >"$tmp/deep.lua" <<'LUA'
local function r(n, ...) return r(n + 1, n, ...) end
print(pcall(r, 1))
local s = {}
for i = 1, 1e6 do s[#s + 1] = string.rep("y", i % 200) end
LUA
failed=0
for script in grow deep; do
  for limit in 60000 90000 200000; do
    for seed in 1 2 3 4 5; do
      "$fwlua" --mem-limit=$limit --slices=random:1-3 --seed=$seed "$tmp/$script.lua" >/dev/null 2>"$tmp/err"
      rc=$?
      if [ $rc -ne 1 ] || ! grep -q "not enough memory\|stack overflow" "$tmp/err"; then
        echo "FAIL: $script.lua limit $limit seed $seed: status $rc"
        head -5 "$tmp/err"
        failed=$((failed + 1))
      fi
    done
  done
done
[ $failed -eq 0 ] && echo "all runs reported the error"
[ $failed -eq 0 ]
