#!/usr/bin/env python3
"""Decodes a capture the way any viewer would and checks its shape.

check_capture.py png FILE [WIDTH HEIGHT]
check_capture.py gif FILE [WIDTH HEIGHT [MIN_FRAMES]]

PNG: signature, every chunk's CRC, IHDR, the zlib stream of the IDAT chunks
and the filter byte of every row. GIF: header, colour tables, every block,
and each frame's LZW data decoded to exactly width x height indexes.
"""
import struct
import sys
import zlib


def fail(msg):
    print("check_capture: " + msg)
    sys.exit(1)


def check_png(data, want):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail("not a PNG signature")
    pos, idat, ihdr, seen_end = 8, b"", None, False
    while pos < len(data):
        (n,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + n]
        (crc,) = struct.unpack(">I", data[pos + 8 + n:pos + 12 + n])
        if zlib.crc32(kind + body) & 0xFFFFFFFF != crc:
            fail("bad CRC in chunk %r" % kind)
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            seen_end = True
        pos += 12 + n
    if not ihdr or not seen_end:
        fail("missing IHDR or IEND")
    w, h, depth, ctype = ihdr[0], ihdr[1], ihdr[2], ihdr[3]
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[ctype]
    row = (w * channels * depth + 7) // 8
    raw = zlib.decompress(idat)
    if len(raw) != h * (row + 1):
        fail("pixel data is %d bytes, expected %d" % (len(raw), h * (row + 1)))
    if any(raw[y * (row + 1)] > 4 for y in range(h)):
        fail("bad row filter")
    if want and (w, h) != want[:2]:
        fail("size %dx%d, expected %dx%d" % (w, h, want[0], want[1]))
    print("png %dx%d ok" % (w, h))


def lzw_decode_count(min_size, data):
    """Number of indexes the GIF LZW stream decodes to."""
    clear, end = 1 << min_size, (1 << min_size) + 1
    size, next_code, prev = min_size + 1, end + 1, None
    lengths = {i: 1 for i in range(clear)}
    out, bits, nbits, i = 0, 0, 0, 0
    while True:
        while nbits < size:
            if i >= len(data):
                return out
            bits |= data[i] << nbits
            nbits += 8
            i += 1
        code = bits & ((1 << size) - 1)
        bits >>= size
        nbits -= size
        if code == clear:
            size, next_code, prev = min_size + 1, end + 1, None
            lengths = {k: 1 for k in range(clear)}
            continue
        if code == end:
            return out
        if code in lengths:
            n = lengths[code]
        elif code == next_code and prev is not None:
            n = lengths[prev] + 1
        else:
            fail("LZW code %d out of sequence" % code)
        out += n
        if prev is not None and next_code < 4096:
            lengths[next_code] = lengths[prev] + 1
            next_code += 1
            if next_code == (1 << size) and size < 12:
                size += 1
        prev = code


def check_gif(data, want):
    if data[:6] not in (b"GIF87a", b"GIF89a"):
        fail("not a GIF header")
    w, h, flags = struct.unpack("<HHB", data[6:11])
    pos = 13
    if flags & 0x80:
        pos += 3 * (2 << (flags & 7))
    frames = 0
    while True:
        if pos >= len(data):
            fail("no trailer")
        tag = data[pos]
        pos += 1
        if tag == 0x3B:
            break
        if tag == 0x21:
            pos += 1
            while data[pos]:
                pos += data[pos] + 1
            pos += 1
        elif tag == 0x2C:
            x, y, fw, fh, f = struct.unpack("<HHHHB", data[pos:pos + 9])
            pos += 9
            if f & 0x80:
                pos += 3 * (2 << (f & 7))
            elif not flags & 0x80:
                fail("frame without colour table")
            if x + fw > w or y + fh > h:
                fail("frame outside the screen")
            min_size = data[pos]
            pos += 1
            stream = b""
            while data[pos]:
                stream += data[pos + 1:pos + 1 + data[pos]]
                pos += data[pos] + 1
            pos += 1
            n = lzw_decode_count(min_size, stream)
            if n != fw * fh:
                fail("frame %d decodes to %d pixels, expected %d" % (frames, n, fw * fh))
            frames += 1
        else:
            fail("unknown block 0x%02x" % tag)
    if want and (w, h) != want[:2]:
        fail("size %dx%d, expected %dx%d" % (w, h, want[0], want[1]))
    if len(want) > 2 and frames < want[2]:
        fail("%d frames, expected at least %d" % (frames, want[2]))
    print("gif %dx%d with %d frames ok" % (w, h, frames))


def main():
    if len(sys.argv) < 3:
        fail(__doc__)
    kind, path = sys.argv[1], sys.argv[2]
    want = tuple(int(a) for a in sys.argv[3:])
    with open(path, "rb") as f:
        data = f.read()
    {"png": check_png, "gif": check_gif}[kind](data, want)


main()
