#!/usr/bin/env python3
"""Writes the Velkor module's payload files into resources/payload/: a
background bitmap, a MIDI tune, nine JPEG pictures (drawn by ImageMagick's
`convert`) and a French text. The files are committed; run this again only
to change them.

    tools/make-payload.py [resources/payload]
"""
import os
import struct
import subprocess
import sys


def write_bmp(path, width, height):
    """A 24-bit bottom-up Windows bitmap: a sky-to-sea gradient with waves."""
    row_size = (width * 3 + 3) & ~3
    pixels = bytearray()
    for y in range(height - 1, -1, -1):  # bottom-up rows
        row = bytearray()
        for x in range(width):
            t = y / (height - 1)
            wave = (x * 7 + y * 3) % 32 < 2 and y > height // 2
            r = int(40 + 120 * (1 - t))
            g = int(90 + 110 * (1 - t))
            b = int(200 - 60 * t)
            if wave:
                r, g, b = 230, 240, 255
            row += bytes((b, g, r))
        row += b"\0" * (row_size - len(row))
        pixels += row
    header_size = 14 + 40
    file_header = struct.pack("<2sIHHI", b"BM", header_size + len(pixels), 0, 0, header_size)
    info_header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels),
                              3780, 3780, 0, 0)
    with open(path, "wb") as f:
        f.write(file_header + info_header + pixels)


def var_length(n):
    """A MIDI variable-length quantity: 7 bits a byte, high bit on all but the last."""
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(out)


def write_midi(path):
    """A Standard MIDI File, format 0: a short waltz-like tune on a flute,
    with a bass line on a second channel."""
    ticks = 96  # per quarter note
    # (note, quarters) of the melody; 0 is a rest.
    melody = [(72, 1), (74, 1), (76, 1), (77, 2), (76, 1), (74, 2), (72, 1), (71, 3),
              (69, 1), (71, 1), (72, 1), (74, 2), (72, 1), (71, 1), (69, 1), (67, 1), (72, 3)]
    bass = [(48, 3), (53, 3), (55, 3), (55, 3), (53, 3), (48, 3), (55, 3), (48, 3)]
    events = []  # (time, order, bytes)
    for channel, notes, velocity in ((0, melody, 90), (1, bass, 60)):
        t = 0
        for note, quarters in notes:
            length = quarters * ticks
            if note:
                events.append((t, 1, bytes((0x90 | channel, note, velocity))))
                events.append((t + length - 8, 0, bytes((0x80 | channel, note, 0))))
            t += length
    events.sort(key=lambda e: (e[0], e[1]))
    track = bytearray()
    track += var_length(0) + b"\xFF\x51\x03" + (500000).to_bytes(3, "big")  # 120 bpm
    track += var_length(0) + b"\xFF\x58\x04\x03\x02\x18\x08"  # 3/4
    track += var_length(0) + b"\xC0\x49"  # channel 1: flute
    track += var_length(0) + b"\xC1\x20"  # channel 2: acoustic bass
    now = 0
    for t, _, data in events:
        track += var_length(t - now) + data
        now = t
    track += var_length(0) + b"\xFF\x2F\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, ticks))
        f.write(b"MTrk" + struct.pack(">I", len(track)) + track)


# Name, colours of the plasma, and a shape drawn over it.
PICTURES = [
    ("image 1.JPG", "gold-navy", "circle 60,45 60,15"),
    ("image 2.JPG", "red-yellow", "rectangle 20,20 100,70"),
    ("image 3.jpg", "green-blue", "ellipse 60,45 40,25 0,360"),
    ("image 4.JPG", "orange-purple", "polygon 60,10 110,80 10,80"),
    ("image 5.JPG", "white-teal", "circle 40,45 40,20"),
    ("image 6.JPG", "pink-brown", "rectangle 10,30 110,60"),
    ("image 7.JPG", "skyblue-darkgreen", "polygon 10,10 110,10 60,80"),
    ("image 8.jpg", "khaki-maroon", "ellipse 60,45 55,15 0,360"),
    ("image 9.jpg", "lavender-black", "circle 80,45 80,10"),
]


def write_jpeg(path, seed, colours, shape):
    subprocess.run(["convert", "-size", "120x90", "-seed", str(seed), "plasma:" + colours,
                    "-fill", "none", "-stroke", "white", "-strokewidth", "3", "-draw", shape,
                    "-strip", "-quality", "85", path], check=True)


TEXT = """KIV - module Velkor

Ce module ajoute au questionnaire KIV une série de questions sur le pays
imaginaire de Velkor : sa géographie, ses villes, ses fêtes et ses
personnages. Chaque question est illustrée par une des neuf images du
module ; l'arrière-plan et la musique accompagnent les parties.

Installation : le programme d'installation copie les fichiers du module
dans le dossier « C:\\Program files\\KIV\\Velkor\\ » et crée les raccourcis
de KIV dans le menu Démarrer et sur le Bureau.

Bon jeu !
"""


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "resources", "payload")
    os.makedirs(out, exist_ok=True)
    write_bmp(os.path.join(out, "fond ecran.bmp"), 128, 96)
    write_midi(os.path.join(out, "fond musical.mid"))
    for seed, (name, colours, shape) in enumerate(PICTURES, start=1):
        write_jpeg(os.path.join(out, name), seed, colours, shape)
    # A Windows text: code page 1252, CR LF line ends.
    with open(os.path.join(out, "KIV.txt"), "wb") as f:
        f.write(TEXT.replace("\n", "\r\n").encode("cp1252"))


if __name__ == "__main__":
    main()
