#!/usr/bin/env bash
# Headless frame rate of the whole machine: the stand-in system plus four
# processes that use their whole share every frame, for 600 frames. Prints
# milliseconds per frame and the ratio to the 60 Hz frame (16.67 ms).
set -eu
cd "$(dirname "$0")/.."
prog=build/fernwick
[ -x "$prog" ] || { echo "kernel_frames: build first"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/frames.lua" <<'LUA'
for i = 1, 4 do _create_process_from_code("while true do end", "spin", "/apps/spin.lua") end
for i = 1, 600 do flip() end
LUA
start=$(date +%s%N)
"$prog" -x -home "$work/home" "$work/frames.lua" >/dev/null
end=$(date +%s%N)
awk -v ns=$((end - start)) 'BEGIN { ms = ns / 1e6 / 600; printf "kernel_frames: %.3f ms per full frame, %.1fx faster than real time\n", ms, 16.667 / ms }'
