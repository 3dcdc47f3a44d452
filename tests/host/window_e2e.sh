#!/usr/bin/env bash
# window_e2e.sh PROGRAM SYSROM_BUILD
# Runs PROGRAM in a window under a virtual X server on a small test system
# (tests/host/window_rom) and checks the pictures read back from the
# renderer: the boot screen first, then the display process's picture. Then
# runs it with no display at all and checks that it falls back to headless.
set -u
prog=$1
rom_build=$2
here=$(cd "$(dirname "$0")" && pwd)
command -v xvfb-run >/dev/null || { echo "SKIP: xvfb-run not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The program reads sysrom.dat from its own folder.
cp "$prog" "$work/fernwick"
"$rom_build" "$work/sysrom.dat" "$here/window_rom" || fail "could not build the test system"
mkdir -p "$work/frames"

# Under the sanitizers the window run checks memory errors but not leaks: the
# desktop-bus and GL libraries keep blocks at exit (some from unloaded
# modules, which no suppression can name). The headless run below and the
# other end-to-end runs check leaks of the program itself.
extra=()
[ -n "${ASAN_OPTIONS:-}" ] && extra=(ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0")
env "${extra[@]}" FERNWICK_READBACK_DIR="$work/frames" timeout 120 xvfb-run -a -s "-screen 0 1280x720x24" \
  "$work/fernwick" -home "$work/home" >"$work/out.txt" 2>&1
status=$?
cat "$work/out.txt"
[ "$status" -eq 124 ] && fail "timed out"
[ "$status" -eq 0 ] || fail "exit status $status"
grep -qE "AddressSanitizer|LeakSanitizer|runtime error:" "$work/out.txt" && fail "sanitizer report"
grep -q "creating SDL window" "$work/home/log.txt" || fail "no window was created"

python3 - "$work/frames" <<'PY' || fail "presented frames"
import glob, os, struct, sys, zlib

def read_png(path):  # 8-bit RGBA, not interlaced
    d = open(path, 'rb').read()
    assert d[:8] == b'\x89PNG\r\n\x1a\n'
    i, idat = 8, b''
    while i < len(d):
        n, = struct.unpack('>I', d[i:i + 4]); kind = d[i + 4:i + 8]; body = d[i + 8:i + 8 + n]; i += 12 + n
        if kind == b'IHDR':
            w, h, depth, ctype, _, _, lace = struct.unpack('>IIBBBBB', body)
            assert (depth, ctype, lace) == (8, 6, 0), (depth, ctype, lace)
        elif kind == b'IDAT':
            idat += body
    raw, bpp, stride = zlib.decompress(idat), 4, w * 4
    rows, prev, pos = [], bytearray(stride), 0
    for _ in range(h):
        f = raw[pos]; line = bytearray(raw[pos + 1:pos + 1 + stride]); pos += 1 + stride
        for x in range(stride if f else 0):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]; c = prev[x - bpp] if x >= bpp else 0
            if f == 1: line[x] = (line[x] + a) & 255
            elif f == 2: line[x] = (line[x] + b) & 255
            elif f == 3: line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c; pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line); prev = line
    return w, h, rows

def rgb(img, x, y):  # x, y in display pixels (480x270)
    w, h, rows = img
    px, py = x * w // 480, y * h // 270
    r = rows[py]
    return (r[px * 4] << 16) | (r[px * 4 + 1] << 8) | r[px * 4 + 2]

def kind(img):
    p3 = {(10, 10): 0x204080, (240, 100): 0xe0c040, (10, 230): 0x802040, (470, 265): 0x802040}
    if all(rgb(img, x, y) == c for (x, y), c in p3.items()):
        return 'display'
    # Boot screen: black middle, the white title line at y 200-207 once drawn.
    if rgb(img, 240, 100) == 0 and rgb(img, 240, 150) == 0:
        title = any(rgb(img, x, y) == 0xfff1e8 for y in range(200, 208) for x in range(35, 300))
        return 'boot+title' if title else 'boot'
    return 'other'

files = sorted(glob.glob(os.path.join(sys.argv[1], 'present_*.png')))
kinds = [kind(read_png(f)) for f in files]
print('presented:', ' '.join(k for k in kinds))
assert len(files) >= 10, 'too few frames read back'
assert 'other' not in kinds, 'a frame that is neither the boot screen nor the display'
first = kinds.index('display')
assert 'boot+title' in kinds[:first], 'no boot screen with its title before the display'
assert all(k == 'display' for k in kinds[first:]), 'the boot screen came back'
w, h, _ = read_png(files[-1])
assert (w, h) == (960, 540), (w, h)  # 1280x720 desktop, pixel-perfect: scale 2
print('frames ok')
PY

# No display and no -x: the program says so and runs headless.
env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER timeout 60 "$work/fernwick" -home "$work/home2" \
  >"$work/out2.txt" 2>&1
status=$?
cat "$work/out2.txt"
[ "$status" -eq 0 ] || fail "headless fallback: exit status $status"
grep -q "running headless" "$work/out2.txt" || fail "no fallback line"
echo "window e2e ok"
