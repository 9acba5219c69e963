#!/usr/bin/env bash
# Makes the private 32-bit Wine for a kernel that cannot run i386 code (IA-32
# emulation off): Debian's 32-bit Wine loader run by qemu-i386, with the
# library of qemu_i386_fixes.c preloaded. OUT/lib/wine/wine64 is the loader to
# call; 64-bit processes start 32-bit ones through OUT/lib/wine/wine, and
# 32-bit ones start 64-bit ones natively. Wine finds its own folder from
# /proc/self/exe, so the loaders are copies; the rest are links to Debian's
# files, which are never changed.
#   make-wine32.sh SOURCE_FOLDER OUT
set -euo pipefail
src=$1
out=$2
debian=/usr/lib/wine
bin=$out/lib/wine
command -v qemu-i386 >/dev/null || { echo "qemu-i386 is missing (package qemu-user)" >&2; exit 1; }

rm -rf "$out"
mkdir -p "$bin"
fixes=$bin/kiv-qemu-i386-fixes.so
cc -m32 -nostdlib -shared -fPIC -O2 -ffreestanding -fno-stack-protector -Wall -Wextra -Werror \
   -o "$fixes" "$src/qemu_i386_fixes.c"
cp "$debian/wine64" "$bin/wine64"
cp "$debian/wine" "$bin/wine-i386"
ln -s "$debian/wineserver" "$bin/wineserver"
for triplet in i386-linux-gnu x86_64-linux-gnu; do
  mkdir -p "$out/lib/$triplet"
  ln -s "/usr/lib/$triplet/wine" "$out/lib/$triplet/wine"
done
mkdir -p "$out/share"
ln -s /usr/share/wine "$out/share/wine"
cat >"$bin/wine" <<EOF
#!/bin/sh
# Debian's 32-bit Wine loader under qemu-i386, with qemu's faults worked around.
exec $(command -v qemu-i386) -L / -0 "\$0" -E LD_PRELOAD=$fixes $bin/wine-i386 "\$@"
EOF
chmod +x "$bin/wine"
