#!/usr/bin/env python3
"""window_session_shot.py SHOT.ppm CHECK [ARGS]: reads a screenshot of the X
screen holding the window of a test program whose picture is a green square
(palette colour 11) at display (40, 40)-(119, 119) on light blue (12), finds
the display by that square, and checks what the window manager put over it:

  picture           the program's picture is there
  pointer X Y       the arrow pointer (white 7, black edge 0) with its tip at display X, Y
  nopointer         no pointer (no white pixel) anywhere on the display
  notice            the not-responding box: red (8) frame, white and yellow (10) text
  ended             the picture, a bar (1) on top and white text in a bar at the bottom
  report            the picture, a bar on top, a report bar at the bottom with red text
  traceback         as report, and the red text is one line, the grey (6) text under it more
Prints what it found; the exit status says whether the check holds."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from system_window_shot import read_ppm  # noqa: E402

COLOURS = {0: (0, 0, 0), 1: (0x1d, 0x2b, 0x53), 6: (0xc2, 0xc3, 0xc7), 7: (0xff, 0xf1, 0xe8),
           8: (0xff, 0x00, 0x4d), 10: (0xff, 0xec, 0x27), 11: (0x00, 0xe4, 0x36), 12: (0x29, 0xad, 0xff)}


RGB = {bytes(v): c for c, v in COLOURS.items()}


class Shot:
    def __init__(self, path):
        self.w, self.h, self.px = read_ppm(path)
        green = bytes(COLOURS[11])
        xs, ys = [], []
        for y in range(self.h):
            row = self.px[3 * self.w * y:3 * self.w * (y + 1)]
            i = row.find(green)
            while i >= 0 and i % 3:
                i = row.find(green, i + 1)
            if i < 0:
                continue
            j = row.rfind(green)
            while j >= 0 and j % 3:
                j = row.rfind(green, 0, j + 2)
            xs += [i // 3, j // 3]
            ys.append(y)
        self.found = bool(xs)
        if not xs:
            return
        self.scale = (max(ys) - min(ys) + 1) / 80.0
        self.ox, self.oy = min(xs) - 40 * self.scale, min(ys) - 40 * self.scale

    def colour(self, x, y):
        """The palette colour at display pixel (x, y), or None."""
        sx, sy = int(self.ox + (x + 0.5) * self.scale), int(self.oy + (y + 0.5) * self.scale)
        if not (0 <= sx < self.w and 0 <= sy < self.h):
            return None
        i = 3 * (sy * self.w + sx)
        return RGB.get(self.px[i:i + 3], -1)

    def count(self, c, x0, y0, x1, y1):
        return sum(1 for y in range(y0, y1 + 1) for x in range(x0, x1 + 1) if self.colour(x, y) == c)

    def rows_with(self, c, y0, y1, x0=0, x1=479):
        return [y for y in range(y0, y1 + 1) if any(self.colour(x, y) == c for x in range(x0, x1 + 1))]


def picture(s):
    ok = s.found and abs(s.scale - round(s.scale)) < 0.01
    ok = ok and s.colour(80, 80) == 11 and s.colour(200, 150) == 12 and s.colour(300, 60) == 12
    print('display at %.0f,%.0f scale %.2f; picture %s' % (s.ox, s.oy, s.scale, 'kept' if ok else 'missing'))
    return ok


def report_bar(s):
    """Top row of the bar at the bottom of the display (None without one)."""
    top = None
    for y in range(269, 150, -1):
        if s.colour(1, y) != 1:
            break
        top = y
    return top


def check(s, what, args):
    if not s.found:
        print('no picture found')
        return False
    if what == 'picture':
        return picture(s)
    if what == 'pointer':
        x, y = int(args[0]), int(args[1])
        white, black = s.count(7, x, y, x + 8, y + 12), s.count(0, x, y, x + 8, y + 12)
        print('pointer at %d,%d: %d white, %d black pixels' % (x, y, white, black))
        return picture(s) and white >= 20 and black >= 15
    if what == 'nopointer':
        white = s.count(7, 0, 0, 479, 269)
        print('white pixels on the display: %d' % white)
        return picture(s) and white == 0
    if what == 'notice':
        frame = [s.colour(90, 128), s.colour(389, 128), s.colour(200, 110), s.colour(200, 145)]
        white, yellow = s.count(7, 91, 111, 388, 144), s.count(10, 91, 111, 388, 144)
        print('notice frame %s, %d white and %d yellow text pixels' % (frame, white, yellow))
        return picture(s) and frame == [8, 8, 8, 8] and white > 50 and yellow > 30
    top_bar = s.colour(1, 5) == 1 and s.count(6, 0, 0, 200, 10) > 10
    top = report_bar(s)
    print('top bar %s, report bar from row %s' % (top_bar, top))
    if not (picture(s) and top_bar and top is not None):
        return False
    if what == 'ended':
        white = s.count(7, 0, top, 479, 269)
        print('white text pixels in the bottom bar: %d' % white)
        return white > 30
    red = s.rows_with(8, top, 269)
    grey = s.rows_with(6, top, 269)
    print('red text rows %s..%s, grey text rows %s..%s' % (red[:1], red[-1:], grey[:1], grey[-1:]))
    if what == 'report':
        return len(red) > 3
    if what == 'traceback':
        # one red line of text (9 rows a line), then at least two grey lines
        return len(red) > 3 and max(red) < top + 12 and min(grey) > max(red) and max(grey) >= top + 3 + 18
    print('unknown check ' + what)
    return False


def main():
    s = Shot(sys.argv[1])
    sys.exit(0 if check(s, sys.argv[2], sys.argv[3:]) else 1)


main()
