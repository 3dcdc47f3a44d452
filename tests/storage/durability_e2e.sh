#!/usr/bin/env bash
# durability_e2e.sh PROGRAM [CASE...]
# A person's data through crashes and a disk that is not to be trusted, each
# case through the program headless (all cases when none is named):
#   config    a configuration file with no root mount (empty, cut short,
#             unreadable, mounts only elsewhere) is kept as .bad and the
#             default mounts come back, said on standard error and in the log
#   fulldisk  on a full disk (a small tmpfs) the first start says the
#             configuration file could not be written and leaves none; a
#             store fails, is told, and keeps the old file; with room again
#             the next start writes the file and stores work (root only)
#   sync      every replaced file (plain file, cartridge, history blob, the
#             configuration file) is synced before its rename and its folder
#             after it (strace)
#   order     a document copied into a cartridge and deleted from the drive
#             survives a kill -9 right after the delete
#   conflict  a cartridge changed on the host while mounted keeps the host's
#             file; the machine's copy goes beside it and both are named
#   blob      a history blob with a flipped or a cut byte gives no version,
#             with a line in the log
#   leftovers the machine's leftover temporary files are removed at start,
#             other names are left alone
#   links     storing a file or a cartridge through a symbolic link on the
#             drive writes the file it names, and the link stays
#   stderr    a cartridge that cannot be written back is told on standard
#             error and in the log, not on standard output
. "$(dirname "$0")/../support/shell_test.sh"
prog=$(realpath "$1")
shift
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(config fulldisk sync order conflict blob leftovers links stderr)
export SDL_AUDIODRIVER=dummy
RAW='--[[fod_format="raw" metadata_format="none"]]'
CART_HEAD='fernwick cartridge // www.fernwick.net'

# script NAME TEXT: a program file in $work
script() { printf '%s\n' "$2" >"$work/$1.lua"; }
# run NAME STATUS HOME SCRIPT [ENV...]: a headless run, stdout and stderr apart
run() {
  local name=$1 want=$2 home=$3 s=$4
  shift 4
  run_apart "$name" "$want" env "$@" "$prog" -x -home "$home" "$work/$s.lua"
}
has() { grep -qF -- "$3" "$work/$1.$2" || fail "$1: standard $([ "$2" = out ] && echo output || echo error) lacks: $3"; }
lacks() { ! grep -qF -- "$3" "$work/$1.$2" || fail "$1: standard $([ "$2" = out ] && echo output || echo error) holds: $3"; }
logged() { grep -qF -- "$2" "$1/log.txt" || fail "log.txt in $1 lacks: $2"; }

case_config() {
  script store "store('/a.txt', 'kept', '$RAW') _printh('read ' .. tostring(fetch('/a.txt')))"
  # name, then how the damaged configuration file is made in $h
  local table=(
    "empty|: >\"\$h/fernwick_config.txt\""
    "cut|printf '# fernwick config\n\nmount / %s' \"\${h:0:12}\" >\"\$h/fernwick_config.txt\""
    "elsewhere|printf 'mount /desk %s\n' \"\$h\" >\"\$h/fernwick_config.txt\""
    "unreadable|mkdir \"\$h/fernwick_config.txt\""
  )
  local row name make h
  for row in "${table[@]}"; do
    name=${row%%|*} make=${row#*|}
    h=$work/config_$name
    mkdir -p "$h"
    eval "$make"
    [ -d "$h/fernwick_config.txt" ] && before="(folder)" || before=$(cat "$h/fernwick_config.txt")
    run "config_$name" 0 "$h" store
    has "config_$name" out "read kept"
    has "config_$name" err "kept as $h/fernwick_config.txt.bad"
    logged "$h" "kept as $h/fernwick_config.txt.bad"
    if [ "$before" = "(folder)" ]; then
      [ -d "$h/fernwick_config.txt.bad" ] || fail "config $name: the damaged file was not kept"
    else
      [ "$(cat "$h/fernwick_config.txt.bad")" = "$before" ] || fail "config $name: the damaged file was not kept as it was"
    fi
    grep -qxF "mount / $h/drive" "$h/fernwick_config.txt" || fail "config $name: no default root mount written"
    [ "$(cat "$h/drive/a.txt")" = "kept" ] || fail "config $name: the store did not reach the drive"
  done
  # a second damaged file does not overwrite the first one kept
  h=$work/config_empty
  : >"$h/fernwick_config.txt"
  run config_again 0 "$h" store
  [ -e "$h/fernwick_config.txt.bad.2" ] || fail "config: a second damaged file replaced the first one kept"
}

case_fulldisk() {
  [ "$(id -u)" -eq 0 ] || { echo "SKIP fulldisk: not root, cannot mount a tmpfs"; return 0; }
  local mnt=$work/small
  mkdir -p "$mnt"
  if ! mount -t tmpfs -o size=2m tmpfs "$mnt" 2>/dev/null; then
    echo "SKIP fulldisk: cannot mount a tmpfs here"
    return 0
  fi
  trap 'umount "$work/small" 2>/dev/null; rm -rf "$work"' EXIT
  local h=$mnt/home
  mkdir -p "$h/drive"
  printf 'old contents' >"$h/drive/note.txt"
  dd if=/dev/zero of="$mnt/filler" bs=64k 2>/dev/null
  script full "_printh('store ' .. tostring((store('/note.txt', string.rep('n', 100000), '$RAW')))) _printh('ls ' .. tostring(ls('/') ~= nil))"
  run fulldisk_first 0 "$h" full
  has fulldisk_first err "could not write $h/fernwick_config.txt"
  # (the log is on the full disk too)
  [ ! -e "$h/fernwick_config.txt" ] || fail "fulldisk: a configuration file was left on the full disk ($(stat -c %s "$h/fernwick_config.txt") bytes)"
  has fulldisk_first out "ls true"
  lacks fulldisk_first out "store nil"
  has fulldisk_first err "could not write file: $h/drive/note.txt"
  [ "$(cat "$h/drive/note.txt")" = "old contents" ] || fail "fulldisk: the old file was not kept"
  [ -z "$(find "$mnt" -name '.fwtmp-*')" ] || fail "fulldisk: temporary files left"
  rm -f "$mnt/filler"
  run fulldisk_freed 0 "$h" full
  has fulldisk_freed out "store nil"
  grep -qxF "mount / $h/drive" "$h/fernwick_config.txt" || fail "fulldisk: no configuration file once there was room"
  [ "$(stat -c %s "$h/drive/note.txt")" -eq 100000 ] || fail "fulldisk: the store did not land once there was room"
  umount "$mnt"
  trap 'rm -rf "$work"' EXIT
}

case_sync() {
  has_tool strace "the sync case" || return 0
  local h=$work/sync
  mkdir -p "$h/drive/appdata/system"
  printf -- '--[[fod]]\n{tidemark=true}' >"$h/drive/appdata/system/settings.pod"
  script sync "store('/note.txt', 'one', '$RAW') store('/note.txt', 'two', '$RAW')
mkdir('/game.fwc') store('/game.fwc/a.txt', 'in a cartridge', '$RAW')
_printh('stored')"
  # the leak checker cannot run under ptrace
  timeout 120 strace -f -y -qq -e trace=fdatasync,fsync,rename,renameat,renameat2 -o "$work/sync.trace" \
    env ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0"} "$prog" -x -home "$h" "$work/sync.lua" >"$work/sync.out" 2>"$work/sync.err" || fail "sync: the run failed: $(cat "$work/sync.err")"
  has sync out stored
  local blob
  blob=$(grep -lx one "$h"/tidemark/*/fod/* 2>/dev/null | head -1)
  [ -n "$blob" ] || fail "sync: no history blob of the note"
  local target
  for target in "$h/drive/note.txt" "$h/drive/game.fwc" "$blob" "$h/fernwick_config.txt"; do
    # the last rename onto target, the temporary file it came from
    local line temp at
    line=$(grep -n "rename[a-z0-9]*(.*\"$target\"" "$work/sync.trace" | tail -1)
    [ -n "$line" ] || fail "sync: $target was not written through a rename"
    at=${line%%:*}
    temp=$(sed -n 's/.*rename[a-z0-9]*(\(AT_FDCWD, \)\{0,1\}"\([^"]*\)".*/\2/p' <<<"${line#*:}")
    head -n "$at" "$work/sync.trace" | grep -E "f(data)?sync\([0-9]+<" | grep -qF "<$temp>" ||
      fail "sync: $temp was renamed onto $target without a sync first"
    tail -n "+$at" "$work/sync.trace" | grep -E "fsync\([0-9]+<" | grep -qF "<$(dirname "$target")>" ||
      fail "sync: the folder of $target was not synced after the rename"
  done
}

case_order() {
  local h=$work/order
  mkdir -p "$h/drive"
  printf '%s\nversion 2\n\n:: old.txt\nold\n:: [eoc]\n' "$CART_HEAD" >"$h/drive/box.fwc"
  script order "cp('/doc.txt', '/box.fwc/doc.txt') _fdelete('/doc.txt') _printh('deleted') while true do flip() end"
  script order_check "local v = fetch('/box.fwc/doc.txt') _printh('doc ' .. tostring(v))"
  local i
  for i in 1 2 3 4 5; do
    printf 'document %d' "$i" >"$h/drive/doc.txt"
    "$prog" -x -home "$h" "$work/order.lua" >"$work/order.out" 2>"$work/order.err" &
    local pid=$! t=0
    until grep -q deleted "$work/order.out" 2>/dev/null; do
      sleep 0.01
      t=$((t + 1))
      [ $t -lt 3000 ] || { kill -9 $pid; fail "order: no delete within 30 s: $(cat "$work/order.err")"; }
    done
    kill -9 $pid
    wait $pid 2>/dev/null
    [ ! -e "$h/drive/doc.txt" ] || fail "order: the document was not deleted"
    run order_check 0 "$h" order_check
    has order_check out "doc document $i"
  done
}

case_conflict() {
  local h=$work/conflict
  mkdir -p "$h/drive"
  printf '%s\nversion 2\n\n:: a.txt\nfirst\n:: [eoc]\n' "$CART_HEAD" >"$h/drive/game.fwc"
  script conflict "_printh('a ' .. tostring(fetch('/game.fwc/a.txt')))
while not fetch('/go.txt') do flip() end
store('/game.fwc/b.txt', 'from the machine', '$RAW')
for i = 1, 30 do flip() end
store('/game.fwc/b.txt', 'from the machine, later', '$RAW')
_printh('stored')"
  "$prog" -x -home "$h" "$work/conflict.lua" >"$work/conflict.out" 2>"$work/conflict.err" &
  local pid=$! t=0
  until grep -q "^a first" "$work/conflict.out" 2>/dev/null; do
    sleep 0.05
    t=$((t + 1))
    [ $t -lt 600 ] || { kill -9 $pid; fail "conflict: the cartridge was not read: $(cat "$work/conflict.err")"; }
  done
  # the person saves the cartridge from an editor
  printf '%s\nversion 2\n\n:: host.txt\nfrom the editor\n:: [eoc]\n' "$CART_HEAD" >"$h/drive/game.fwc"
  echo go >"$h/drive/go.txt"
  wait $pid || fail "conflict: the run failed: $(cat "$work/conflict.err")"
  cat "$work/conflict.out" "$work/conflict.err"
  no_sanitizer_report "$work/conflict.out" "$work/conflict.err"
  grep -qF "from the editor" "$h/drive/game.fwc" || fail "conflict: the host's file was overwritten"
  [ -f "$h/drive/game-copy1.fwc" ] || fail "conflict: no copy of the machine's cartridge beside it"
  grep -qF "from the machine, later" "$h/drive/game-copy1.fwc" || fail "conflict: the machine's copy lacks its last change"
  grep -qF "first" "$h/drive/game-copy1.fwc" || fail "conflict: the machine's copy lacks the entries it read"
  [ ! -e "$h/drive/game-copy2.fwc" ] || fail "conflict: a later write-back made yet another copy"
  has conflict err "$h/drive/game.fwc"
  has conflict err "$h/drive/game-copy1.fwc"
  lacks conflict out "game-copy1.fwc"
  logged "$h" "$h/drive/game-copy1.fwc"
}

case_blob() {
  local how
  for how in flip cut; do
    local h=$work/blob_$how
    mkdir -p "$h/drive/appdata/system"
    printf -- '--[[fod]]\n{tidemark=true}' >"$h/drive/appdata/system/settings.pod"
    script blob_store "store('/n.txt', 'version one of the note', '$RAW') _printh('stored')"
    script blob_fetch "local t = fetch('/when.txt')
local v = _fetch_tidemark('/n.txt@' .. t)
_printh('fetched ' .. tostring(v))"
    run "blob_${how}_store" 0 "$h" blob_store
    local blob
    blob=$(grep -lx "version one of the note" "$h"/tidemark/*/fod/* | head -1)
    [ -n "$blob" ] || fail "blob: no blob stored"
    sleep 1.1
    date -u +%Y-%m-%d_%H:%M:%S | tr -d '\n' >"$h/drive/when.txt"
    run "blob_${how}_good" 0 "$h" blob_fetch
    has "blob_${how}_good" out "fetched version one of the note"
    if [ "$how" = flip ]; then
      printf 'V' | dd of="$blob" bs=1 seek=0 conv=notrunc 2>/dev/null
    else
      truncate -s -1 "$blob"
    fi
    run "blob_${how}_bad" 0 "$h" blob_fetch
    has "blob_${how}_bad" out "fetched nil"
    logged "$h" "damaged blob"
  done
}

case_leftovers() {
  local h=$work/leftovers
  mkdir -p "$h/drive/sub/deeper" "$h/tidemark/2026-01/fod" "$h/elsewhere"
  printf 'mount / %s\nmount /else %s\n' "$h/drive" "$h/elsewhere" >"$h/fernwick_config.txt"
  local gone=("$h/drive/.fwtmp-Ab12Cd" "$h/drive/sub/deeper/.fwtmp-XyZ789" "$h/.fwtmp-Q1w2E3"
              "$h/tidemark/2026-01/fod/.fwtmp-aaaaaa" "$h/elsewhere/.fwtmp-000000")
  local kept=("$h/drive/.fwtmp-notes.txt" "$h/drive/fwtmp-ABCDEF" "$h/drive/.fwtmp-AB" "$h/drive/sub/.fwtmp-x.y.z1")
  local f
  for f in "${gone[@]}" "${kept[@]}"; do head -c 5000 /dev/zero >"$f"; done
  mkdir "$h/drive/.fwtmp-folder"
  script leftovers "_printh('started')"
  run leftovers 0 "$h" leftovers
  for f in "${gone[@]}"; do [ ! -e "$f" ] || fail "leftovers: $f was not removed"; done
  for f in "${kept[@]}" "$h/drive/.fwtmp-folder"; do [ -e "$f" ] || fail "leftovers: $f is not the machine's and was removed"; done
}

case_links() {
  local h=$work/links
  mkdir -p "$h/drive/keep"
  printf 'old note' >"$h/drive/keep/note.txt"
  printf '%s\nversion 2\n\n:: a.txt\nold entry\n:: [eoc]\n' "$CART_HEAD" >"$h/drive/keep/game.fwc"
  ln -s keep/note.txt "$h/drive/note.txt"
  ln -s "$h/drive/keep/game.fwc" "$h/drive/game.fwc"
  script links "store('/note.txt', 'new note', '$RAW')
store('/game.fwc/b.txt', 'new entry', '$RAW')
_printh('note ' .. tostring(fetch('/note.txt')))"
  run links 0 "$h" links
  has links out "note new note"
  [ -L "$h/drive/note.txt" ] || fail "links: the note's link was replaced by a file"
  [ -L "$h/drive/game.fwc" ] || fail "links: the cartridge's link was replaced by a file"
  [ "$(cat "$h/drive/keep/note.txt")" = "new note" ] || fail "links: the linked note kept its old contents"
  grep -qF "new entry" "$h/drive/keep/game.fwc" || fail "links: the linked cartridge kept its old contents"
  grep -qF "old entry" "$h/drive/keep/game.fwc" || fail "links: the linked cartridge lost its entry"
  [ -z "$(find "$h" -name '.fwtmp-*')" ] || fail "links: temporary files left"
}

case_stderr() {
  local h=$work/stderr
  mkdir -p "$h/drive"
  script stderr "mkdir('/big.fwc') store('/big.fwc/x.txt', string.rep('x', 20000), '$RAW') _printh('stored')"
  run stderr 0 "$h" stderr FERNWICK_HOST_WRITE_MAX=4096
  has stderr out stored
  has stderr err "could not write back cartridge /big.fwc"
  lacks stderr out "could not write back cartridge"
  logged "$h" "could not write back cartridge /big.fwc"
}

for c in "${cases[@]}"; do
  echo "==== $c"
  "case_$c"
  echo "ok: $c"
done
echo "durability ok: ${cases[*]}"
exit_left_out 0
