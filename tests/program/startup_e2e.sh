#!/usr/bin/env bash
# startup_e2e.sh PROGRAM SYSROM_BUILD
# What a person meets around a program run headless on the bundled system,
# where one run alone cannot show it:
#  1. random numbers: they differ between two runs, in the program and in a
#     process it starts, and are the same in both runs after srand(n);
#  2. a fresh drive has /appdata; a store or mkdir that writes nothing keeps
#     its result and is told once per path on standard error and in the log;
#  3. the notices of the host (no sound device, no display) go to standard
#     error, the program's output alone to standard output, and no library
#     talks to the terminal;
#  4. the kernel boots whatever system sysrom.dat holds: a system whose boot
#     script runs on its own, headless with no program, decides the status;
#     the bundled system says "nothing to run" (status 2).
. "$(dirname "$0")/../support/shell_test.sh"
prog=$(realpath "$1")
rom_build=$2
export SDL_AUDIODRIVER=dummy

# run NAME STATUS ARGS...: stdout and stderr apart
run() { run_apart "$@"; }
line_of() { sed -n "s/^$2 //p" "$work/$1.out"; }

# ---- 1. random numbers
cat >"$work/dice.lua" <<'EOF'
local function draws(tag)
  local t = {}
  for i = 1, 8 do t[i] = tostring(rnd(1000) // 1) end
  _printh(tag .. " " .. table.concat(t, " "))
end
draws("program")
local kid = _create_process_from_code([[
local t = {}
for i = 1, 8 do t[i] = tostring(rnd(1000) // 1) end
_printh("child " .. table.concat(t, " "))
srand(7)
for i = 1, 8 do t[i] = tostring(rnd(1000) // 1) end
_printh("seeded-child " .. table.concat(t, " "))
]], "kid", "kid.lua")
while _process_state(kid) == 0 do flip() end
srand(7)
draws("seeded")
srand(7)
draws("seeded-again")
EOF
for i in 1 2; do run "dice$i" 0 "$prog" -x -home "$work/home_dice$i" "$work/dice.lua"; done
for tag in program child seeded seeded-child seeded-again; do
  a=$(line_of dice1 "$tag") b=$(line_of dice2 "$tag")
  [ -n "$a" ] && [ -n "$b" ] || fail "dice: no $tag line"
  [ "$(tr ' ' '\n' <<<"$a" | sort -u | wc -l)" -ge 4 ] || fail "dice: $tag draws hardly differ: $a"
  case $tag in
    program|child) [ "$a" != "$b" ] || fail "dice: the $tag draws are the same in two runs: $a" ;;
    *) [ "$a" = "$b" ] || fail "dice: after srand(7) the $tag draws differ between runs: $a / $b" ;;
  esac
done
[ "$(line_of dice1 program)" != "$(line_of dice1 child)" ] || fail "dice: the child draws what its parent drew"
[ "$(line_of dice1 seeded)" = "$(line_of dice1 seeded-again)" ] || fail "dice: srand(7) twice, two sequences"
[ "$(line_of dice1 seeded)" = "$(line_of dice1 seeded-child)" ] || fail "dice: srand(7) in the child, another sequence"

# ---- 2. /appdata on a fresh drive; stores and folders that land nowhere
cat >"$work/save.lua" <<'EOF'
_printh("appdata " .. tostring(fstat("/appdata")))
_printh("mkdir game " .. tostring((mkdir("/appdata/game"))))
_printh("store game " .. tostring((store("/appdata/game/save.pod", {score = 3}))))
_printh("fetch game " .. tostring(fetch("/appdata/game/save.pod").score))
-- the folder is missing: nothing lands, the result says so, the person is told once
for i = 1, 3 do _printh("store lost " .. tostring((store("/appdata/lost/save.pod", {score = i})))) end
_printh("store lost2 " .. tostring((store("/appdata/lost/other.pod", 1))))
for i = 1, 2 do _printh("mkdir deep " .. tostring((mkdir("/appdata/a/b")))) end
EOF
run save 0 "$prog" -x -home "$work/home_save" "$work/save.lua"
out_has() { grep -qxF -- "$2" "$work/$1.out" || fail "$1: standard output lacks: $2"; }
out_has save "appdata folder"
out_has save "mkdir game nil"
out_has save "store game nil"
out_has save "fetch game 3"
out_has save "store lost could not store /appdata/lost/save.pod: no folder /appdata/lost"
out_has save "mkdir deep mkdir failed"
[ -d "$work/home_save/drive/appdata/game" ] || fail "save: no appdata/game folder on the host drive"
[ -s "$work/home_save/drive/appdata/game/save.pod" ] || fail "save: the save is not on the host drive"
[ -e "$work/home_save/drive/appdata/lost" ] && fail "save: a lost folder appeared"
told=(
  "could not store /appdata/lost/save.pod: no folder /appdata/lost"
  "could not store /appdata/lost/other.pod: no folder /appdata/lost"
  "could not make the folder /appdata/a/b: no folder /appdata/a"
)
[ "$(wc -l <"$work/save.err")" -eq "${#told[@]}" ] || fail "save: want ${#told[@]} lines on standard error"
for t in "${told[@]}"; do
  [ "$(grep -cxF -- "$t" "$work/save.err")" -eq 1 ] || fail "save: not told once on standard error: $t"
  grep -qF -- "$t" "$work/home_save/log.txt" || fail "save: not in the log: $t"
done

# ---- 3. the host's notices on standard error only
printf 'print("hello")\n_printh("printed")\n' >"$work/hello.lua"
run nosound 0 env SDL_AUDIODRIVER=no_such_driver "$prog" -x -home "$work/home_nosound" "$work/hello.lua"
[ "$(cat "$work/nosound.out")" = "$(printf 'hello\nprinted')" ] || fail "nosound: standard output holds more than the program's lines"
grep -qx "no sound device: running without sound" "$work/nosound.err" || fail "nosound: no notice on standard error"
# no display, no -x, no runtime folder: the libraries that look for a display keep quiet
run nodisplay 0 env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER -u XDG_RUNTIME_DIR SDL_AUDIODRIVER=no_such_driver \
  "$prog" -home "$work/home_nodisplay" "$work/hello.lua"
[ "$(cat "$work/nodisplay.out")" = "$(printf 'hello\nprinted')" ] || fail "nodisplay: standard output holds more than the program's lines"
grep -qE ": running headless$" "$work/nodisplay.err" || fail "nodisplay: no word of running headless"
grep -vE ": running headless$|^no sound device: running without sound$" "$work/nodisplay.err" &&
  fail "nodisplay: other lines on standard error"

# ---- 4. the kernel boots any system; the bundled one refuses to run nothing
mkdir -p "$work/custom/rom"
cat >"$work/custom/rom/boot.lua" <<'EOF'
for i = 1, 30 do flip() end
_printh("custom system ran " .. (stat(315) == 1 and "headless" or "in a window"))
poke(0, 3)
_signal(33)
while true do flip() end
EOF
"$rom_build" "$work/custom/sysrom.dat" "$work/custom/rom" || fail "could not build the custom system"
cp "$prog" "$work/custom/fernwick"
run custom 3 "$work/custom/fernwick" -x -home "$work/home_custom"
[ "$(cat "$work/custom.out")" = "custom system ran headless" ] || fail "custom: its line"
[ -s "$work/custom.err" ] && fail "custom: the kernel had something to say"
run nothing 2 "$prog" -x -home "$work/home_nothing"
[ "$(cat "$work/nothing.err")" = "fernwick: nothing to run: name a program, as in fernwick -x prog.lua" ] ||
  fail "nothing: want the one line on standard error"
[ -s "$work/nothing.out" ] && fail "nothing: something on standard output"
echo "startup e2e ok"
