#!/usr/bin/env python3
"""Draws the installer's icon, resources/mainicon.ico: one 32 x 32 image in
16 colours (4 bits a pixel, the standard VGA palette), a white "K" on a navy
tile with a gold border and rounded, transparent corners.

    tools/make-icon.py [resources/mainicon.ico]
"""
import os
import struct
import sys

SIZE = 32
VGA = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
       (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
       (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]
NAVY, GOLD, WHITE, BLUE = 4, 11, 15, 12


def in_tile(x, y):
    """The tile with corners rounded at a radius of 5 pixels."""
    r = 5
    cx = min(max(x, r), SIZE - 1 - r)
    cy = min(max(y, r), SIZE - 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def in_k(x, y):
    stem = 8 <= x <= 12 and 6 <= y <= 25
    diagonal_up = 6 <= y <= 16 and abs((x - 13) - (16 - y)) <= 2 and x >= 12
    diagonal_down = 15 <= y <= 25 and abs((x - 13) - (y - 15)) <= 2 and x >= 12
    return stem or diagonal_up or diagonal_down


def pixel(x, y):
    """Colour index, or None for a transparent pixel (top-down coordinates)."""
    if not in_tile(x, y):
        return None
    if not (in_tile(x - 2, y) and in_tile(x + 2, y) and in_tile(x, y - 2) and in_tile(x, y + 2)):
        return GOLD
    if in_k(x, y):
        return WHITE
    if in_k(x - 1, y - 1):
        return BLUE  # shadow
    return NAVY


def make_icon():
    colour_rows = bytearray()
    mask_rows = bytearray()
    for y in range(SIZE - 1, -1, -1):  # bitmaps are stored bottom-up
        row = [pixel(x, y) for x in range(SIZE)]
        for x in range(0, SIZE, 2):
            high, low = row[x] or 0, row[x + 1] or 0
            colour_rows.append(high << 4 | low)
        mask = 0
        for x in range(SIZE):
            mask = mask << 1 | (row[x] is None)
        mask_rows += mask.to_bytes(4, "big")  # 32 bits: already a multiple of 4 bytes
    # The image's header gives twice the height: colour bitmap and mask.
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0,
                         len(colour_rows) + len(mask_rows), 0, 0, 16, 0)
    colours = b"".join(bytes((b, g, r, 0)) for r, g, b in VGA)
    image = header + colours + colour_rows + mask_rows
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "resources", "mainicon.ico")
    with open(path, "wb") as f:
        f.write(make_icon())


if __name__ == "__main__":
    main()
