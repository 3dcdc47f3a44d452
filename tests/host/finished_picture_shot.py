#!/usr/bin/env python3
"""finished_picture_shot.py CHECK SHOT.ppm...: reads screenshots of the
Fernwick window alone (the display fills it at a whole scale, centred) and
checks the display of each:

  finished     the test picture is whole: light blue (12) with a green (11)
               square at (40, 40)-(119, 119) drawn first and a red (8) bar
               over rows 250-269 drawn last; fails on a picture without
               the bar (one the program had not finished)
  notstarted   what the window manager shows for a program that did not
               start: a top bar (1) with grey (6) text naming it, no line
               under it saying that no program runs, and the report in red
               text on a bar at the bottom
Prints what it found; the exit status says whether the check holds for all."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from system_window_shot import read_ppm  # noqa: E402

COLOURS = {1: (0x1d, 0x2b, 0x53), 6: (0xc2, 0xc3, 0xc7), 8: (0xff, 0x00, 0x4d),
           11: (0x00, 0xe4, 0x36), 12: (0x29, 0xad, 0xff)}
RGB = {bytes(v): c for c, v in COLOURS.items()}


class Display:
    def __init__(self, path):
        self.w, self.h, self.px = read_ppm(path)
        self.scale = max(1, min(self.w // 480, self.h // 270))
        self.ox, self.oy = (self.w - 480 * self.scale) // 2, (self.h - 270 * self.scale) // 2

    def colour(self, x, y):
        """The palette colour of display pixel (x, y) (-1: another colour)."""
        sx, sy = self.ox + x * self.scale + self.scale // 2, self.oy + y * self.scale + self.scale // 2
        i = 3 * (sy * self.w + sx)
        return RGB.get(self.px[i:i + 3], -1)

    def count(self, c, x0, y0, x1, y1):
        return sum(1 for y in range(y0, y1 + 1) for x in range(x0, x1 + 1) if self.colour(x, y) == c)

    def rows_with(self, c, y0, y1):
        return [y for y in range(y0, y1 + 1) if any(self.colour(x, y) == c for x in range(0, 480))]


def finished(d):
    square = d.count(11, 40, 40, 119, 119)
    spots = [(x, y) for y in range(250, 270, 3) for x in range(0, 480, 4)]
    bar, want = sum(1 for x, y in spots if d.colour(x, y) == 8), len(spots)
    print('window %dx%d, scale %d: square %d of 6400, bar %d of %d' % (d.w, d.h, d.scale, square, bar, want))
    return square == 6400 and bar == want


def notstarted(d):
    top_bar = d.colour(1, 1) == 1 and d.colour(478, 9) == 1
    top_text = d.count(6, 0, 0, 300, 10)
    under = d.count(6, 0, 12, 479, 40)
    top = None
    for y in range(269, 150, -1):
        if d.colour(1, y) != 1:
            break
        top = y
    red = d.rows_with(8, top, 269) if top else []
    print('top bar %s with %d grey text pixels, %d grey pixels under it, report bar from row %s, %d red rows'
          % (top_bar, top_text, under, top, len(red)))
    return top_bar and top_text > 30 and under == 0 and top is not None and len(red) > 3


def main():
    check = {'finished': finished, 'notstarted': notstarted}[sys.argv[1]]
    failed = 0
    for path in sys.argv[2:]:
        print(os.path.basename(path) + ': ', end='')
        failed += 0 if check(Display(path)) else 1
    print('%d of %d fail' % (failed, len(sys.argv) - 2))
    sys.exit(1 if failed else 0)


main()
