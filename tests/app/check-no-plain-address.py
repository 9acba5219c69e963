#!/usr/bin/env python3
"""Checks that the built installer carries its web and mail addresses only
scrambled: the scrambled bytes (each address byte plus the key byte at its
position, modulo 256, computed here from module.ini) must be in the
executable, and neither plain address, nor its host name, in 8-bit or in
UTF-16 text.

    check-no-plain-address.py Velkor-setup.exe module.ini
"""
import sys


def settings(path):
    values = {}
    for line in open(path, encoding="utf-8"):
        line = line.strip()
        if line and line[0] not in ";#" and "=" in line:
            name, value = line.split("=", 1)
            values[name.strip()] = value.strip()
    return values


def main():
    exe = open(sys.argv[1], "rb").read()
    values = settings(sys.argv[2])
    key = values["address_key"].encode("ascii")
    failures = []
    for name in ("site_address", "mail_address"):
        plain = values[name].encode("ascii")
        scrambled = bytes((b + key[i % len(key)]) % 256 for i, b in enumerate(plain))
        if scrambled not in exe:
            failures.append(f"{name}: its scrambled form is not in the executable")
        host = plain.split(b"@")[-1].split(b"//")[-1].split(b"/")[0]
        for label, text in (("address", plain), ("host name", host)):
            for encoding, form in (("8-bit", text), ("UTF-16", text.decode().encode("utf-16-le"))):
                if form in exe:
                    failures.append(f"{name}: the plain {label} {text.decode()} is in the "
                                    f"executable ({encoding}) at {exe.find(form):#x}")
    for failure in failures:
        print(failure)
    print(f"{sys.argv[1]}: " + ("FAILED" if failures else "addresses stored scrambled only"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
