#!/usr/bin/env bash
# Every test of the project, or those of the presets named:
#   scripts/test.sh [native] [asan] [fuzz] [win32] [win64]
# native: the Linux suite; asan: the same under ASan and UBSan; fuzz: a short
# run of every fuzz harness; win32: the 32-bit release build's suite under
# 32-bit Wine (emulated by qemu-i386 where the kernel cannot run i386 code);
# win64: the Windows suite (engine and installer) under wine64; both inside
# Xvfb. With no argument all of them, in that order, ending with CTest's
# summary of the win64 run.
set -euo pipefail
cd "$(dirname "$0")/.."
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(native asan fuzz win32 win64)
for p in "${presets[@]}"; do
  case "$p" in
    native|asan|fuzz|win32|win64) ;;
    *) echo "test.sh: unknown preset '$p' (native, asan, fuzz, win32, win64)" >&2; exit 2 ;;
  esac
done
scripts/deps.sh
jobs=$(nproc)

build() {  # build PRESET
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j"$jobs" >/dev/null
}

for p in "${presets[@]}"; do
  case "$p" in
    native)
      echo "== native"
      build native
      # The test directory rather than the preset: the preset leaves out the slow tests.
      ctest --test-dir build/native -j"$jobs" --output-on-failure ;;
    asan)
      echo "== native, AddressSanitizer and UndefinedBehaviorSanitizer"
      build asan
      ctest --preset asan -j"$jobs" ;;
    fuzz)
      echo "== fuzzing, a short run of every harness"
      scripts/fuzz.sh 30 ;;
    win32)
      echo "== win32 (the 32-bit release build) under 32-bit Wine"
      build win32
      xvfb-run -a -s "-screen 0 1024x768x24" ctest --preset win32 ;;
    win64)
      echo "== win64 under wine64"
      build win64
      xvfb-run -a -s "-screen 0 1024x768x24" ctest --preset win64 ;;
  esac
done
