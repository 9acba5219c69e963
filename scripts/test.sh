#!/usr/bin/env bash
# Every test of the project: the native suite, the same suite under ASan and
# UBSan, the 32-bit release build's suite under 32-bit Wine (emulated by
# qemu-i386 where the kernel cannot run i386 code) and the Windows suite
# (engine and installer) under wine64, both inside Xvfb. Ends with CTest's
# summary of the win64 run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)

build() {  # build PRESET
  cmake --preset "$1" >/dev/null
  cmake --build "build/$1" -j"$jobs" >/dev/null
}

echo "== native"
build native
ctest --test-dir build/native -j"$jobs" --output-on-failure

echo "== native, AddressSanitizer and UndefinedBehaviorSanitizer"
build asan
ctest --test-dir build/asan -j"$jobs" --output-on-failure

echo "== fuzzing, a short run of every harness"
scripts/fuzz.sh 30

echo "== win32 (the 32-bit release build) under 32-bit Wine"
build win32
xvfb-run -a -s "-screen 0 1024x768x24" ctest --test-dir build/win32 --output-on-failure

echo "== win64 under wine64"
build win64
xvfb-run -a -s "-screen 0 1024x768x24" ctest --test-dir build/win64 --output-on-failure
