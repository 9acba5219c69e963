#!/usr/bin/env bash
# kiv-unzip -t over every shared fixture under valgrind's memcheck: zero
# errors and no leaks, whatever the archive (valid, damaged or no archive).
#   kiv_unzip_memcheck.sh KIV_UNZIP FIXTURES_DIR
set -u
tool=$1
fixtures=$2
[ -d "$fixtures" ] || { echo "the shared fixtures are missing: $fixtures" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }

# One archive: prints a report and fails when memcheck found something.
check() {
  local log rc
  log=$(valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect \
        --errors-for-leak-kinds=definite,indirect "$tool" -q -t "$1" 2>&1 >/dev/null)
  rc=$?
  # 0, 1 and 2 are kiv-unzip's own answers; 99 is valgrind's, anything else a crash.
  if [ "$rc" -gt 2 ]; then
    printf 'memcheck: %s: exit %s\n%s\n' "$1" "$rc" "$log"
    return 1
  fi
}
export -f check
export tool

count=$(find "$fixtures" -type f \( -name '*.zip' -o -name '*.ZIP' -o -name '*.exe' \) | wc -l)
find "$fixtures" -type f \( -name '*.zip' -o -name '*.ZIP' -o -name '*.exe' \) -print0 |
  xargs -0 -r -n 1 -P "$(nproc)" bash -c 'check "$0"'
status=$?
echo "memcheck: $count archives, $([ $status -eq 0 ] && echo "no errors, no leaks" || echo "ERRORS (above)")"
[ "$count" -gt 0 ] && [ "$status" -eq 0 ]
