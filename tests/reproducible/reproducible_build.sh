#!/usr/bin/env bash
# Two clean builds of the same sources give byte-identical installers, for
# both Windows presets: the sources are copied (without .git and without any
# build, as from a release tarball) into two folders of different names and
# lengths, whose files get different times, and built under time zones whose
# calendar days differ. Then SOURCE_DATE_EPOCH, when set, must stamp the
# payload instead of its recorded date.
#   reproducible_build.sh SOURCE_ROOT WORK_FOLDER
set -uo pipefail
root=$1 work=$2
jobs=${KIV_BUILD_JOBS:-2}
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

failures=0
check() {  # check DESCRIPTION COMMAND...
  if "${@:2}"; then echo "ok   $1"; else echo "FAIL $1"; failures=$((failures + 1)); fi
}

copy() {  # copy FOLDER TIME
  mkdir -p "$1"
  tar -C "$root" --exclude=./build --exclude=./.git -cf - . | tar -C "$1" -xf -
  find "$1" -exec touch -h -d "$2" {} +
}
one=$work/one
two=$work/second-copy-of-the-sources
copy "$one" "2001-02-03 04:05:06"
copy "$two" "now"

build() {  # build SOURCE_FOLDER PRESET TZ: prints nothing unless it fails
  (cd "$1" && TZ=$3 cmake --preset "$2" -DKIV_BUILD_TESTS=OFF >"$1/configure-$2.log" 2>&1 &&
     TZ=$3 cmake --build "build/$2" -j"$jobs" --target Velkor-setup >"$1/build-$2.log" 2>&1) ||
    { tail -n 30 "$1/configure-$2.log" "$1/build-$2.log" 2>/dev/null; return 1; }
}

# The PE header's link time (the four bytes after the machine and section count).
pe_time() {
  python3 -c 'import struct, sys
d = open(sys.argv[1], "rb").read()
pe = struct.unpack_from("<I", d, 0x3c)[0]
print(struct.unpack_from("<I", d, pe + 8)[0])' "$1"
}

for preset in win64 win32; do
  echo "== $preset"
  check "$preset: first build" build "$one" "$preset" UTC
  check "$preset: second build" build "$two" "$preset" Pacific/Kiritimati
  a=$one/build/$preset/app/Velkor-setup.exe
  b=$two/build/$preset/app/Velkor-setup.exe
  check "$preset: the two installers are byte-identical" cmp "$a" "$b"
  check "$preset: no link time in the PE header" test "$(pe_time "$a")" = 0
  check "$preset: no build folder inside the installer" \
    test "$(grep -c -a -F -e "$one" -e "$two" -e "$root" "$a" "$b" | awk -F: '{ s += $2 } END { print s }')" = 0
  sha256sum "$a" | sed "s|$work/||"
done

echo "== SOURCE_DATE_EPOCH"
# 1000000000 is 2001-09-09 01:46:40 UTC.
(cd "$one" && SOURCE_DATE_EPOCH=1000000000 cmake -S . -B build/epoch \
   -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake -DKIV_BUILD_TESTS=OFF >/dev/null 2>&1 &&
   cmake --build build/epoch --target kivresources_files >/dev/null 2>&1)
stamps=$(unzip -Z -T "$one/build/epoch/payload.zip" 2>/dev/null | awk '$1 ~ /^-/ { print $7 }' | sort -u)
check "SOURCE_DATE_EPOCH stamps every entry" test "$stamps" = "20010909.014640"
recorded=$(grep -E '^[0-9]+$' "$root/resources/payload-time.txt")
expected=$(TZ=UTC date -d "@$recorded" +%Y%m%d.%H%M%S)
# DOS times count seconds in twos.
expected=${expected%?}$(( ${expected: -1} / 2 * 2 ))
stamps=$(unzip -Z -T "$one/build/win64/payload.zip" 2>/dev/null | awk '$1 ~ /^-/ { print $7 }' | sort -u)
check "without it, the recorded date stamps every entry" test "$stamps" = "$expected"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
