#!/usr/bin/env python3
"""Checks the installer's resources against their formats:

- the logo: GIF89a, 102 x 59, 128-colour global palette, background and
  transparent index 74, a looping application extension with count 0, and
  31 frames (the whole picture with delay 0, then 30 of 97 x 55 at (2, 2)
  with the pass's delays), each left in place with the transparent index;
  ImageMagick must read the same frames;
- the icon: one 32 x 32 image in 16 colours;
- the manifest: well-formed (Windows refuses to start a program whose
  manifest is not), asking for administrator rights, naming Windows 7, 8,
  8.1 and 10/11, and depending on the common controls version 6;
- the payload archive: the files of resources/payload/ in the given order,
  deflated, no extra fields, an MS-DOS made-by, every entry stamped with the
  given time (seconds since 1970, as that UTC date and time),
  a central directory of 46 bytes an entry plus the names; Python's zipfile
  must read every entry back to the file's bytes.

    check-resources.py RESOURCES_DIR PAYLOAD.zip TIME NAME...
"""
import os
import struct
import subprocess
import sys
import time
import xml.etree.ElementTree as ElementTree
import zipfile

DELAYS = [0] + [3, 3, 3, 4] + [3, 3, 4] * 8 + [3, 3]
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def gif_blocks(data, pos):
    """Skips a chain of data sub-blocks; returns their bytes and the position after."""
    out = bytearray()
    while data[pos]:
        out += data[pos + 1:pos + 1 + data[pos]]
        pos += 1 + data[pos]
    return bytes(out), pos + 1


def check_logo(path):
    data = open(path, "rb").read()
    check(data[:6] == b"GIF89a", "logo: not GIF89a")
    width, height, packed, background, _ = struct.unpack("<HHBBB", data[6:13])
    check((width, height) == (102, 59), f"logo: {width} x {height}")
    check(packed & 0x80 and 2 << (packed & 7) == 128, "logo: global palette is not 128 colours")
    check(background == 74, f"logo: background index {background}")
    pos = 13 + 3 * (2 << (packed & 7))
    frames = []  # (left, top, width, height, delay, disposal, transparent index or None)
    control = None
    loop = None
    while pos < len(data) and data[pos] != 0x3B:
        if data[pos] == 0x21 and data[pos + 1] == 0xF9:
            flags, delay, index = struct.unpack("<BHB", data[pos + 3:pos + 7])
            control = (delay, flags >> 2 & 7, index if flags & 1 else None)
            pos += 8
        elif data[pos] == 0x21 and data[pos + 1] == 0xFF:
            name = data[pos + 3:pos + 14]
            payload, pos = gif_blocks(data, pos + 14)
            if name == b"NETSCAPE2.0" and payload[:1] == b"\x01":
                loop = struct.unpack("<H", payload[1:3])[0]
        elif data[pos] == 0x21:
            _, pos = gif_blocks(data, pos + 2)
        elif data[pos] == 0x2C:
            left, top, w, h, flags = struct.unpack("<HHHHB", data[pos + 1:pos + 10])
            check(not flags & 0x80, "logo: a frame has a local palette")
            check(control is not None, "logo: a frame without graphic control extension")
            frames.append((left, top, w, h) + (control or (None, None, None)))
            control = None
            _, pos = gif_blocks(data, pos + 11)  # after the LZW minimum code size
        else:
            check(False, f"logo: unknown block {data[pos]:#x} at {pos}")
            break
    check(loop == 0, f"logo: loop count {loop}")
    check(len(frames) == 31, f"logo: {len(frames)} frames")
    for n, frame in enumerate(frames):
        geometry = (0, 0, 102, 59) if n == 0 else (2, 2, 97, 55)
        check(frame[:4] == geometry, f"logo: frame {n} at {frame[:4]}")
        if n < len(DELAYS):
            check(frame[4] == DELAYS[n], f"logo: frame {n} delay {frame[4]}")
        check(frame[5] == 1, f"logo: frame {n} disposal {frame[5]}")
        check(frame[6] == 74, f"logo: frame {n} transparent index {frame[6]}")
    # A second reader decodes every frame.
    seen = subprocess.run(["identify", "-format", "%w %h %X %Y %T\n", path], check=True,
                          capture_output=True, text=True).stdout.split("\n")[:-1]
    ours = [f"{f[2]} {f[3]} +{f[0]} +{f[1]} {f[4]}" for f in frames]
    check(seen == ours, f"logo: ImageMagick reads {seen}")


def check_icon(path):
    data = open(path, "rb").read()
    reserved, kind, count = struct.unpack("<HHH", data[:6])
    check((reserved, kind, count) == (0, 1, 1), "icon: not one icon image")
    w, h, colours, _, planes, bits, size, offset = struct.unpack("<BBBBHHII", data[6:22])
    check((w, h, colours, bits) == (32, 32, 16, 4), f"icon: {w} x {h}, {colours} colours, {bits} bits")
    header = struct.unpack("<IiiHH", data[offset:offset + 16])
    check(header == (40, 32, 64, 1, 4), f"icon: bitmap header {header}")
    check(offset + size == len(data), "icon: size does not match")


def check_manifest(path):
    try:
        root = ElementTree.parse(path).getroot()
    except ElementTree.ParseError as error:
        check(False, f"manifest: {error}")
        return
    v1 = "{urn:schemas-microsoft-com:asm.v1}"
    v3 = "{urn:schemas-microsoft-com:asm.v3}"
    compatibility = "{urn:schemas-microsoft-com:compatibility.v1}"
    check(root.tag == v1 + "assembly", f"manifest: root {root.tag}")
    levels = [e.get("level") for e in root.iter(v3 + "requestedExecutionLevel")]
    check(levels == ["requireAdministrator"], f"manifest: execution level {levels}")
    systems = {e.get("Id").lower() for e in root.iter(compatibility + "supportedOS")}
    wanted = {
        "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # 7
        "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # 8
        "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # 8.1
        "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # 10 and 11
    }
    check(systems == wanted, f"manifest: supported systems {sorted(systems)}")
    controls = [(e.get("name"), e.get("version"), e.get("publicKeyToken"))
                for e in root.iter(v1 + "assemblyIdentity")][1:]
    check(controls == [("Microsoft.Windows.Common-Controls", "6.0.0.0", "6595b64144ccf1df")],
          f"manifest: dependencies {controls}")


def dos_time(seconds):
    t = time.gmtime(seconds)
    date = (t.tm_year - 1980) << 9 | t.tm_mon << 5 | t.tm_mday
    return date << 16 | t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec // 2


def check_payload(archive, payload_dir, stamp_time, names):
    data = open(archive, "rb").read()
    end = data.rfind(b"PK\x05\x06")
    fields = struct.unpack("<IHHHHIIH", data[end:end + 22])
    _, _, _, count, total, size, offset, comment = fields
    check(count == total == len(names), f"payload: {total} entries")
    check(size == 46 * len(names) + sum(len(n.encode("cp1252")) for n in names),
          f"payload: directory of {size} bytes")
    check(comment == 0 and end + 22 == len(data), "payload: archive comment or trailing bytes")
    pos = offset
    for name in names:
        header = struct.unpack("<IHHHHIIIIHHHHHII", data[pos:pos + 46])
        (signature, made_by, needed, flags, method, stamp, crc, packed, unpacked,
         name_length, extra, comment, _, _, _, local) = header
        entry_name = data[pos + 46:pos + 46 + name_length].decode("cp1252")
        check(signature == 0x02014B50, f"payload: bad directory header for {name}")
        check(entry_name == name, f"payload: {entry_name} where {name} was expected")
        check(made_by >> 8 == 0 and needed == 20, f"payload: {name} made by {made_by:#x}, needs {needed}")
        check(method == 8 and not flags & 0x09, f"payload: {name} method {method}, flags {flags:#x}")
        check(extra == 0 and comment == 0, f"payload: {name} has an extra field or comment")
        local_extra = struct.unpack("<H", data[local + 28:local + 30])[0]
        check(local_extra == 0, f"payload: {name} has a local extra field")
        check(stamp == dos_time(stamp_time), f"payload: {name} time stamp {stamp:#x}")
        pos += 46 + name_length
    with zipfile.ZipFile(archive) as z:
        check(z.testzip() is None, "payload: zipfile finds a bad entry")
        for name in names:
            with open(os.path.join(payload_dir, name), "rb") as f:
                check(z.read(name) == f.read(), f"payload: {name} differs from its file")


def main():
    resources, archive, stamp_time, names = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
    check_logo(os.path.join(resources, "logo.gif"))
    check_icon(os.path.join(resources, "mainicon.ico"))
    check_manifest(os.path.join(resources, "installer.manifest"))
    check_payload(archive, os.path.join(resources, "payload"), stamp_time, names)
    for failure in failures:
        print(failure)
    print("resources: " + ("FAILED" if failures else "ok"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
