#!/usr/bin/env bash
# kiv-unzip -t over every shared fixture under valgrind's memcheck: zero
# errors and no leaks, whatever the archive (valid, damaged or no archive).
#   kiv_unzip_memcheck.sh KIV_UNZIP FIXTURES_DIR
set -u
tool=$1
fixtures=$2
[ -d "$fixtures" ] || { echo "the shared fixtures are missing: $fixtures" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
failures=0
count=0
while IFS= read -r -d '' archive; do
  count=$((count + 1))
  valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect \
    --errors-for-leak-kinds=definite,indirect "$tool" -q -t "$archive" >/dev/null 2>"${TMPDIR:-/tmp}/memcheck.$$"
  rc=$?
  # 0, 1 and 2 are kiv-unzip's own answers; 99 is valgrind's, anything else a crash.
  if [ "$rc" -gt 2 ]; then
    echo "memcheck: $archive: exit $rc"
    cat "${TMPDIR:-/tmp}/memcheck.$$"
    failures=$((failures + 1))
  fi
done < <(find "$fixtures" -type f \( -name '*.zip' -o -name '*.ZIP' -o -name '*.exe' \) -print0 | sort -z)
rm -f "${TMPDIR:-/tmp}/memcheck.$$"
echo "memcheck: $count archives, $failures with errors"
[ "$count" -gt 0 ] && [ "$failures" -eq 0 ]
