#!/usr/bin/env python3
"""Draws the program icon (KVPak.ico) and the header logo (KVPak_Logo.bmp): a keyboard motif.

Standard library only: the BMP and ICO bytes are written with struct.
Usage: make_pictures.py OUTPUT_FOLDER
"""
import os
import struct
import sys

BODY = (0x37, 0x47, 0x4F, 255)      # slate keyboard case
KEY = (0xEC, 0xEF, 0xF1, 255)       # light keys
ACCENT = (0xF5, 0x7C, 0x00, 255)    # the Enter key
ARROW = (0x1E, 0x88, 0xE5, 255)     # the "into the keyboard" arrow of the logo
CLEAR = (0, 0, 0, 0)
WHITE = (255, 255, 255, 255)
ICON_SIZES = (16, 24, 32, 48)


class Canvas:
    def __init__(self, width, height, fill):
        self.width, self.height = width, height
        self.pixels = [[fill] * width for _ in range(height)]  # top row first

    def rect(self, left, top, right, bottom, colour):
        """Fills [left, right) x [top, bottom), clipped to the canvas."""
        for y in range(max(top, 0), min(bottom, self.height)):
            for x in range(max(left, 0), min(right, self.width)):
                self.pixels[y][x] = colour

    def keyboard(self, left, top, width, height):
        """A case with three rows of keys and a space bar; the right key of the middle row is Enter."""
        self.rect(left + 1, top, left + width - 1, top + height, BODY)     # corners cut by one pixel
        self.rect(left, top + 1, left + width, top + height - 1, BODY)
        pad = max(1, width // 16)
        cols = 5 if width < 24 else 8
        rows = 4
        cell_w = (width - 2 * pad) // cols
        cell_h = (height - 2 * pad) // rows
        gap = 1
        x0 = left + pad + (width - 2 * pad - cols * cell_w) // 2
        y0 = top + pad + (height - 2 * pad - rows * cell_h) // 2
        for row in range(rows - 1):
            for col in range(cols):
                colour = ACCENT if (row == 1 and col == cols - 1) else KEY
                x, y = x0 + col * cell_w, y0 + row * cell_h
                self.rect(x, y, x + cell_w - gap, y + cell_h - gap, colour)
        y = y0 + (rows - 1) * cell_h
        self.rect(x0 + cell_w, y, x0 + (cols - 1) * cell_w - gap, y + cell_h - gap, KEY)


def palette_of(canvas):
    """The canvas's colours (at most 16, transparent ones excluded) and its rows as 4-bit indices,
    bottom row first: the pictures are drawn with a handful of flat colours, so 4 bits per pixel
    hold them exactly in a fraction of the bytes."""
    colours = sorted({(r, g, b) for row in canvas.pixels for r, g, b, a in row if a})
    assert len(colours) <= 16, 'a 4-bit picture holds at most 16 colours'
    index = {c: i for i, c in enumerate(colours)}
    row_size = ((canvas.width * 4 + 31) // 32) * 4
    data = bytearray()
    for row in reversed(canvas.pixels):
        line = bytearray(row_size)
        for x, (r, g, b, a) in enumerate(row):
            line[x // 2] |= (index[(r, g, b)] if a else 0) << (4 if x % 2 == 0 else 0)
        data += line
    table = b''.join(bytes((b, g, r, 0)) for r, g, b in colours) + bytes(4 * (16 - len(colours)))
    return table, bytes(data)


def bmp4(canvas):
    """A 4-bit bottom-up BMP file."""
    table, data = palette_of(canvas)
    header = struct.pack('<IiiHHIIiiII', 40, canvas.width, canvas.height, 1, 4, 0, len(data), 2835, 2835, 16, 0)
    offset = 14 + len(header) + len(table)
    file_header = struct.pack('<2sIHHI', b'BM', offset + len(data), 0, 0, offset)
    return file_header + header + table + data


def icon_image(canvas):
    """One icon image: header with doubled height, the 4-bit colour rows with their colour table,
    then the 1-bit AND mask that makes the clear pixels transparent."""
    table, colour = palette_of(canvas)
    mask_row = ((canvas.width + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(canvas.pixels):
        bits = bytearray(mask_row)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack('<IiiHHIIiiII', 40, canvas.width, canvas.height * 2, 1, 4, 0,
                         len(colour) + len(mask), 0, 0, 16, 0)
    return header + table + colour + bytes(mask)


def ico(canvases):
    images = [icon_image(c) for c in canvases]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for canvas, image in zip(canvases, images):
        out += struct.pack('<BBBBHHII', canvas.width % 256, canvas.height % 256, 16, 0, 1, 4, len(image), offset)
        offset += len(image)
    return out + b''.join(images)


def icon_canvas(width, height):
    canvas = Canvas(width, height, CLEAR)
    body_h = max(8, height * 5 // 8)
    canvas.keyboard(0, (height - body_h) // 2, width, body_h)
    return canvas


def logo():
    canvas = Canvas(55, 58, WHITE)
    # An arrow pointing down into the keyboard: the package going in.
    canvas.rect(24, 3, 31, 17, ARROW)
    for i in range(8):
        canvas.rect(20 + i, 17 + i, 35 - i, 18 + i, ARROW)
    canvas.keyboard(2, 27, 51, 26)
    return canvas


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, 'KVPak.ico'), 'wb') as f:
        # The sizes Windows asks for at 96 and 144 DPI (small and large) and the small one at 192.
        f.write(ico([icon_canvas(n, n) for n in ICON_SIZES]))
    with open(os.path.join(out, 'KVPak_Logo.bmp'), 'wb') as f:
        f.write(bmp4(logo()))


if __name__ == '__main__':
    main()
