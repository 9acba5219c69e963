#!/usr/bin/env python3
"""Draws the installer's animated logo, resources/logo.gif: the word "KIV" in
blue letters with a gold outline, over which a light band sweeps from left to
right and back out, looping for ever.

GIF89a, 102 x 59, a global palette of 128 colours whose index 74 is both the
background and the transparent colour; 31 frames, each with a graphic control
extension (transparent index 74, disposal "leave in place"): first the whole
picture with delay 0, then 30 frames of 97 x 55 at (2, 2) that redraw only the
letters. Pure Python, with its own LZW encoder.

    tools/make-logo.py [resources/logo.gif]
"""
import os
import struct
import sys

WIDTH, HEIGHT = 102, 59
FRAME_LEFT, FRAME_TOP, FRAME_WIDTH, FRAME_HEIGHT = 2, 2, 97, 55
TRANSPARENT = 74
# Hundredths of a second after each of the 30 animation frames: 0.99 s a pass.
DELAYS = [3, 3, 3, 4] + [3, 3, 4] * 8 + [3, 3]

# Palette: 0-47 letter blues (dark at the top to light at the bottom), 48-73
# golds for the outline, 74 the button-face grey that stands for "nothing",
# 75-127 the sweeping band, from light blue to white.
BLUES = range(0, 48)
GOLDS = range(48, 74)
BAND = range(75, 128)


def palette():
    colours = []
    for i in BLUES:
        t = i / 47
        colours.append((int(10 + 60 * t), int(20 + 90 * t), int(110 + 120 * t)))
    for i in GOLDS:
        t = (i - 48) / 25
        colours.append((int(150 + 100 * t), int(110 + 100 * t), int(10 + 40 * t)))
    colours.append((192, 192, 192))
    for i in BAND:
        t = (i - 75) / 52
        colours.append((int(140 + 115 * t), int(180 + 75 * t), 255))
    assert len(colours) == 128 and colours[TRANSPARENT] == (192, 192, 192)
    return colours


def inside_polygon(x, y, points):
    """Even-odd rule, sampled at the pixel's centre."""
    px, py = x + 0.5, y + 0.5
    inside = False
    for (x1, y1), (x2, y2) in zip(points, points[1:] + points[:1]):
        if (y1 > py) != (y2 > py):
            if px < x1 + (py - y1) * (x2 - x1) / (y2 - y1):
                inside = not inside
    return inside


# The letters as polygons, in picture coordinates (top 6 to bottom 46).
LETTERS = [
    [(8, 6), (17, 6), (17, 46), (8, 46)],                        # K: stem
    [(17, 24), (32, 6), (43, 6), (24, 28), (17, 33)],            # K: upper arm
    [(21, 25), (27, 22), (44, 46), (33, 46)],                    # K: leg
    [(47, 6), (56, 6), (56, 46), (47, 46)],                      # I
    [(59, 6), (69, 6), (77, 36), (85, 6), (95, 6), (82, 46), (72, 46)],  # V
]
UNDERLINE = [(10, 50), (94, 50), (90, 54), (14, 54)]


def letter_mask():
    mask = [[any(inside_polygon(x, y, p) for p in LETTERS) for x in range(WIDTH)]
            for y in range(HEIGHT)]
    return mask


def outline(mask):
    """Pixels next to a letter (8 neighbours) but not in one, plus the underline."""
    out = [[False] * WIDTH for _ in range(HEIGHT)]
    for y in range(HEIGHT):
        for x in range(WIDTH):
            if mask[y][x]:
                continue
            near = any(mask[y + dy][x + dx]
                       for dy in (-1, 0, 1) for dx in (-1, 0, 1)
                       if 0 <= y + dy < HEIGHT and 0 <= x + dx < WIDTH)
            out[y][x] = near or inside_polygon(x, y, UNDERLINE)
    return out


def render(band_centre):
    """The whole picture as palette indices, the band centred at band_centre
    (None: no band)."""
    mask = letter_mask()
    edge = outline(mask)
    pixels = [[TRANSPARENT] * WIDTH for _ in range(HEIGHT)]
    for y in range(HEIGHT):
        for x in range(WIDTH):
            if mask[y][x]:
                blue = BLUES[0] + round((y - 6) / 40 * 47)
                colour = min(max(blue, BLUES[0]), BLUES[-1])
                if band_centre is not None:
                    # A slanted band, 14 pixels wide, brightest at its centre.
                    distance = abs(x + (y - 26) * 0.4 - band_centre)
                    if distance < 7:
                        colour = BAND[0] + round((1 - distance / 7) * (len(BAND) - 1))
                pixels[y][x] = colour
            elif edge[y][x]:
                pixels[y][x] = GOLDS[0] + round(y / (HEIGHT - 1) * (len(GOLDS) - 1))
    return pixels


def lzw(indices, min_code_size):
    """GIF's variable-length LZW: codes packed least significant bit first."""
    clear = 1 << min_code_size
    end = clear + 1
    out = bytearray()
    bits = 0
    bit_count = 0

    def emit(code, size):
        nonlocal bits, bit_count
        bits |= code << bit_count
        bit_count += size
        while bit_count >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            bit_count -= 8

    def reset():
        return {}, end + 1, min_code_size + 1

    table, next_code, size = reset()
    emit(clear, size)
    prefix = indices[0]
    for value in indices[1:]:
        key = (prefix, value)
        if key in table:
            prefix = table[key]
            continue
        emit(prefix, size)
        if next_code < 4096:
            table[key] = next_code
            next_code += 1
            # The decoder adds this code one step later, so the width grows
            # once the code just added no longer fits the current width.
            if next_code > (1 << size) and size < 12:
                size += 1
        else:
            emit(clear, size)
            table, next_code, size = reset()
        prefix = value
    emit(prefix, size)
    emit(end, size)
    if bit_count:
        out.append(bits & 0xFF)
    return bytes(out)


def sub_blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out += bytes((len(chunk),)) + chunk
    return bytes(out) + b"\0"


def frame(pixels, left, top, width, height, delay):
    control = struct.pack("<BBBBHBB", 0x21, 0xF9, 4,
                          (1 << 2) | 1,  # disposal 1: leave in place; transparency on
                          delay, TRANSPARENT, 0)
    descriptor = struct.pack("<BHHHHB", 0x2C, left, top, width, height, 0)
    indices = [pixels[y][x] for y in range(top, top + height) for x in range(left, left + width)]
    return control + descriptor + bytes((7,)) + sub_blocks(lzw(indices, 7))


def make_gif():
    out = bytearray(b"GIF89a")
    # Global palette present, 8 bits of colour resolution, 2^(6+1) = 128 entries.
    out += struct.pack("<HHBBB", WIDTH, HEIGHT, 0x80 | (7 << 4) | 6, TRANSPARENT, 0)
    for colour in palette():
        out += bytes(colour)
    out += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01" + struct.pack("<H", 0) + b"\0"  # loop for ever
    out += frame(render(None), 0, 0, WIDTH, HEIGHT, 0)
    # The band enters at the left and leaves at the right over the 30 frames.
    for n, delay in enumerate(DELAYS):
        centre = -10 + n * (WIDTH + 20) / (len(DELAYS) - 1)
        out += frame(render(centre), FRAME_LEFT, FRAME_TOP, FRAME_WIDTH, FRAME_HEIGHT, delay)
    out += b"\x3B"
    return bytes(out)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "resources", "logo.gif")
    with open(path, "wb") as f:
        f.write(make_gif())


if __name__ == "__main__":
    main()
