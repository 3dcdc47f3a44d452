#!/usr/bin/env python3
"""check_frames.py KIND DIR: checks the frames a windowed run read back from
its renderer (DIR/present_NNNNN.png, 8-bit RGBA).
  test-rom  the test system of window_rom/: boot screen with its title, then
            the display process's fixed picture for good.
  stand-in  any system: boot screen with its title first, then a different
            picture for good."""
import glob, os, struct, sys, zlib


def read_png(path):
    d = open(path, 'rb').read()
    assert d[:8] == b'\x89PNG\r\n\x1a\n', path
    i, idat = 8, b''
    while i < len(d):
        n, = struct.unpack('>I', d[i:i + 4])
        kind, body = d[i + 4:i + 8], d[i + 8:i + 8 + n]
        i += 12 + n
        if kind == b'IHDR':
            w, h, depth, ctype, _, _, lace = struct.unpack('>IIBBBBB', body)
            assert (depth, ctype, lace) == (8, 6, 0), (depth, ctype, lace)
        elif kind == b'IDAT':
            idat += body
    raw, bpp, stride = zlib.decompress(idat), 4, w * 4
    rows, prev, pos = [], bytearray(stride), 0
    for _ in range(h):
        f = raw[pos]
        line = bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for x in range(stride if f else 0):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if f == 1: line[x] = (line[x] + a) & 255
            elif f == 2: line[x] = (line[x] + b) & 255
            elif f == 3: line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return w, h, rows


def rgb(img, x, y):  # x, y in display pixels (480x270)
    w, h, rows = img
    px, py = x * w // 480, y * h // 270
    r = rows[py]
    return (r[px * 4] << 16) | (r[px * 4 + 1] << 8) | r[px * 4 + 2]


def is_boot(img):
    return rgb(img, 240, 100) == 0 and rgb(img, 240, 150) == 0


def has_title(img):  # the white title line at y 200-207
    return any(rgb(img, x, y) == 0xfff1e8 for y in range(200, 208) for x in range(35, 300))


def differing(a, b):  # display pixels on a 4x4 grid that differ
    return sum(rgb(a, x, y) != rgb(b, x, y) for y in range(0, 270, 4) for x in range(0, 480, 4))


def test_rom_picture(img):
    want = {(10, 10): 0x204080, (240, 100): 0xe0c040, (10, 230): 0x802040, (470, 265): 0x802040}
    return all(rgb(img, x, y) == c for (x, y), c in want.items())


def main():
    kind, folder = sys.argv[1], sys.argv[2]
    files = sorted(glob.glob(os.path.join(folder, 'present_*.png')))
    assert len(files) >= 10, 'too few frames read back: %d' % len(files)
    imgs = [read_png(f) for f in files]
    if kind == 'test-rom':
        kinds = ['display' if test_rom_picture(i) else 'boot+title' if is_boot(i) and has_title(i)
                 else 'boot' if is_boot(i) else 'other' for i in imgs]
        print('presented:', ' '.join(kinds))
        assert 'other' not in kinds, 'a frame that is neither the boot screen nor the display'
        first = kinds.index('display')
        assert 'boot+title' in kinds[:first], 'no boot screen with its title before the display'
        assert all(k == 'display' for k in kinds[first:]), 'the boot screen came back'
        assert imgs[-1][:2] == (960, 540), imgs[-1][:2]  # 1280x720 desktop, pixel-perfect: scale 2
    else:
        titled = [n for n, i in enumerate(imgs) if is_boot(i) and has_title(i)]
        assert titled, 'no boot screen with its title'
        boot = imgs[titled[-1]]
        later = imgs[titled[-1] + 1:]
        print('boot screen in %d of %d frames, then %d others' % (len(titled), len(imgs), len(later)))
        assert later, 'the boot screen never ended'
        for i in later:
            assert differing(i, boot) > 100, 'a later frame looks like the boot screen'
    print('frames ok')


main()
