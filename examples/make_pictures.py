#!/usr/bin/env python3
"""Draws the example layouts' small key pictures: a BMP and two PNGs, written next to this script."""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def keyboard(width, height, key_color, back_color):
    """Rows of pixels: keys of 8x8 pixels separated by 2-pixel gaps."""
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            on_key = x % 10 >= 2 and y % 10 >= 2
            row.append(key_color if on_key else back_color)
        rows.append(row)
    return rows


def write_bmp(path, rows):
    height, width = len(rows), len(rows[0])
    stride = (width * 3 + 3) & ~3
    pixels = b""
    for row in reversed(rows):  # BMP rows go bottom-up, pixels as blue, green, red
        line = b"".join(bytes((b, g, r)) for r, g, b in row)
        pixels += line + b"\0" * (stride - len(line))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + pixels)


def write_png(path, rows):
    height, width = len(rows), len(rows[0])
    raw = b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


write_png(os.path.join(HERE, "azerty.png"), keyboard(100, 40, (240, 240, 240), (40, 60, 90)))
write_png(os.path.join(HERE, "qwertz.png"), keyboard(100, 40, (250, 230, 180), (90, 50, 40)))
write_bmp(os.path.join(HERE, "numpad.bmp"), keyboard(30, 40, (200, 230, 200), (30, 70, 40)))
