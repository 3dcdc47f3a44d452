#!/usr/bin/env python3
"""system_window_shot.py SHOT.ppm X: finds the display in a screenshot of
the X screen (the area in palette colour 1, dark blue) and the square on it
(palette colour 8, red), and succeeds when the square's left edge is at
display x X (display pixels, 480 across). Prints what it found."""
import sys

BLUE, RED = (0x1d, 0x2b, 0x53), (0xff, 0x00, 0x4d)


def read_ppm(path):
    data = open(path, 'rb').read()
    fields, pos = [], 0
    while len(fields) < 4:  # magic, width, height, maximum
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b'#':
            pos = data.index(b'\n', pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    assert fields[0] == b'P6' and fields[3] == b'255', fields
    w, h = int(fields[1]), int(fields[2])
    return w, h, data[pos + 1:pos + 1 + 3 * w * h]


def box(w, h, px, colour):
    xs, ys = [], []
    for y in range(0, h, 2):
        row = px[3 * w * y:3 * w * (y + 1)]
        for x in range(0, w, 2):
            if tuple(row[3 * x:3 * x + 3]) == colour:
                xs.append(x)
                ys.append(y)
    return (min(xs), min(ys), max(xs), max(ys)) if xs else None


def main():
    w, h, px = read_ppm(sys.argv[1])
    want = int(sys.argv[2])
    blue, red = box(w, h, px, BLUE), box(w, h, px, RED)
    print('screen %dx%d, display %s, square %s' % (w, h, blue, red))
    if not blue or not red:
        sys.exit(1)
    scale = (blue[2] - blue[0] + 2) / 480.0
    sx, sy = (red[0] - blue[0]) / scale, (red[1] - blue[1]) / scale
    size = (red[2] - red[0] + 2) / scale
    print('square at display %.1f, %.1f, %.1f pixels wide (scale %.2f)' % (sx, sy, size, scale))
    sys.exit(0 if abs(sx - want) <= 1.5 and abs(sy - 100) <= 1.5 and abs(size - 40) <= 2 else 1)


if __name__ == "__main__":
    main()
