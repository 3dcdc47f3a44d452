#!/usr/bin/env bash
# headless_exit.sh PROGRAM SYSROM_BUILD
# Headless runs on the stand-in system: the exit status and what reaches
# standard error for a program that ends normally, has a syntax or runtime
# error, runs out of memory, has a finalizer that fails, is missing, is a
# folder, a device, a pipe or too large, and for an error in
# the window manager or the root (a copy of the system with an error put
# into that script). Then the command line: usage, refused options, nothing
# to run, and a run without -x and without a display, which ends with its
# program as a headless one does.
# Error lines must be readable text, never raw message tables.
. "$(dirname "$0")/../support/shell_test.sh"
prog=$(realpath "$1")
rom_build=$2
src=$(cd "$(dirname "$0")/../.." && pwd)
export SDL_AUDIODRIVER=dummy  # no audio-library noise on standard error

# run_as NAME STATUS COMMAND...: stdout and stderr apart, no raw message table
run_as() {
  run_apart "$@"
  grep -q "_from=" "$work/$1.out" "$work/$1.err" && fail "$1: a raw message table"
  return 0
}
# run NAME STATUS PROGRAM-ARG [fernwick copy]: a headless run of one program
run() { run_as "$1" "$2" "${4:-$prog}" -x -home "$work/home_$1" "$3"; }
err_has() { grep -qxF -- "$2" "$work/$1.err" || fail "$1: standard error lacks: $2"; }

printf '_printh("all fine")\n' >"$work/prog.lua"
run ok 0 "$work/prog.lua"
grep -qx "all fine" "$work/ok.out" || fail "ok: no output"
[ -s "$work/ok.err" ] && fail "ok: something on standard error"

# The program head shares the first line: line numbers are the program's own.
printf '\nlocal x =\n' >"$work/syntax.lua"
run syntax 1 "$work/syntax.lua"
err_has syntax "syntax error: syntax.lua:3: unexpected symbol near <eof>"

printf 'local function f() error("boom") end\nf()\n' >"$work/boom.lua"
run runtime 1 "$work/boom.lua"
err_has runtime "runtime error: boom.lua:1: boom"
err_has runtime "traceback: [C]: in function 'error'; boom.lua:1: in local 'f'; boom.lua:2: in main chunk"

# Out of memory is a report of one part: it reaches standard error whole.
printf 'local t = {}\nfor i = 1, 1e9 do t[i] = string.rep("x", 4096) .. i end\n' >"$work/oom.lua"
run oom 1 "$work/oom.lua"
err_has oom "runtime error: out of memory"

# Errors no script can catch: a finalizer cut by the ceiling of calls that
# cannot yield, and one that fails. Each reaches standard error and the log
# as a warning; the program goes on and ends normally.
cat >"$work/fin.lua" <<'LUA'
setmetatable({}, {__gc = function() local x = 0 for i = 1, 200000000 do x = x + i end print("never", x) end})
collectgarbage()
setmetatable({}, {__gc = function() error("bad finalizer") end})
collectgarbage()
print("after")
LUA
run finalizer 0 "$work/fin.lua"
grep -qx "after" "$work/finalizer.out" || fail "finalizer: the program did not go on"
grep -q "never" "$work/finalizer.out" && fail "finalizer: the cut finalizer ran to its end"
err_has finalizer "warning: error in __gc metamethod (fin.lua:1: too many cycles in a call that cannot yield)"
err_has finalizer "warning: error in __gc metamethod (fin.lua:3: bad finalizer)"
grep -qF "error in __gc metamethod (fin.lua:1: too many cycles in a call that cannot yield)" \
  "$work/home_finalizer/log.txt" || fail "finalizer: the cut is not in the log"

run missing 1 "$work/none.lua"
err_has missing "could not read the program $work/none.lua"

mkdir "$work/folder.lua"
run folder 1 "$work/folder.lua"
err_has folder "could not read the program $work/folder.lua: not a regular file"

# Only a regular file of at most 64 MB is read: a device that never ends, a
# pipe nobody writes to and a huge file are refused at once with one line.
run devzero 1 /dev/zero
err_has devzero "could not read the program /dev/zero: not a regular file"
mkfifo "$work/pipe.lua"
run fifo 1 "$work/pipe.lua"
err_has fifo "could not read the program $work/pipe.lua: not a regular file"
truncate -s 65M "$work/huge.lua"
run huge 1 "$work/huge.lua"
err_has huge "could not read the program $work/huge.lua: larger than 64 MB"
for name in devzero fifo huge; do
  [ "$(wc -l <"$work/$name.err")" -eq 1 ] || fail "$name: more than one line on standard error"
done

# An error in a system process: the stand-in system with an error at the
# start of the window manager's or the root's work.
for who in wm boot; do
  mkdir -p "$work/$who/system"
  cp "$src"/sysrom/system/* "$work/$who/system/"
  sed -i '/^local function main()/a error("injected")' "$work/$who/system/$who.lua"
  grep -q 'error("injected")' "$work/$who/system/$who.lua" || fail "no place for the error in $who.lua"
  "$rom_build" "$work/$who/sysrom.dat" "$work/$who/system" || fail "could not build the system"
  cp "$prog" "$work/$who/fernwick"
  run "$who" 1 "$work/prog.lua" "$work/$who/fernwick"
  grep -qE "^runtime error: (wm|boot).lua:[0-9]+: injected$" "$work/$who.err" || fail "$who: no readable error line"
  grep -qE "^traceback: .+" "$work/$who.err" || fail "$who: no traceback line"
done
# The command line.
one_line_err() { [ "$(wc -l <"$work/$1.err")" -eq 1 ] && grep -qF -- "$2" "$work/$1.err" || fail "$1: want one line with: $2"; }
for h in --help -h; do
  run_as "help$h" 0 "$prog" "$h"
  head -1 "$work/help$h.out" | grep -q "^usage: fernwick" || fail "$h: no usage text"
  grep -q -- "-home DIR" "$work/help$h.out" || fail "$h: the usage names no options"
  [ -s "$work/help$h.err" ] && fail "$h: something on standard error"
done
run_as unknown 2 "$prog" -x --frobnicate "$work/prog.lua"
one_line_err unknown "unknown option --frobnicate"
grep -q "all fine" "$work/unknown.out" && fail "unknown: the program ran"
run_as nohome 2 "$prog" -x -home
one_line_err nohome "-home needs a value"
run_as nothing 2 "$prog" -x -home "$work/home_nothing"
one_line_err nothing "nothing to run"

# No -x and no display: the run falls back to headless and ends with its program.
nodisplay=(env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "$prog")
run_as nodisplay 0 "${nodisplay[@]}" -home "$work/home_nodisplay" "$work/prog.lua"
grep -qx "all fine" "$work/nodisplay.out" || fail "nodisplay: no output"
grep -q "running headless" "$work/nodisplay.err" || fail "nodisplay: no word of running headless on standard error"
run_as nodisplay_err 1 "${nodisplay[@]}" -home "$work/home_nodisplay_err" "$work/boom.lua"
err_has nodisplay_err "runtime error: boom.lua:1: boom"
echo "headless exit ok"
