#!/usr/bin/env bash
# Installs what the project needs from Debian's packages, once: quiet and quick
# when everything is already there.
set -euo pipefail
packages=(
  cmake make g++ googletest zlib1g-dev libdeflate-dev
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix mingw-w64-tools
  wine64 wine32:i386 qemu-user xvfb xauth x11-apps xdotool imagemagick
  unzip zip p7zip-full libarchive-tools liblnk-utils python3
  clang libclang-rt-14-dev valgrind hyperfine time tzdata
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "installing: ${missing[*]}"
# The 32-bit build's tests run on Debian's wine32 (an i386 package).
dpkg --print-foreign-architectures | grep -qx i386 || $SUDO dpkg --add-architecture i386
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
