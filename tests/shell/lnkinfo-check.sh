#!/usr/bin/env bash
# Has the shell tests write the installer's Start Menu shortcut into a folder
# of the build, then reads it with lnkinfo (liblnk) and checks what it stores.
#   lnkinfo-check.sh SHELL_TESTS.EXE OUTPUT_FOLDER
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
exe=$1
out=$2
rm -rf "$out"
mkdir -p "$out"
KIV_LNK_OUT="Z:${out//\//\\}" "$root/scripts/wine-run.sh" "$exe" \
  --gtest_filter=ShortcutTest.InstallerStartMenuShortcut
lnk="$out/Programs/KIV/KIV.lnk"
[ -f "$lnk" ] || { echo "no shortcut at $lnk"; exit 1; }
info=$(lnkinfo "$lnk")
echo "$info"
expect() {  # expect LABEL VALUE: the line "LABEL : VALUE" must be there
  local line
  line=$(grep -F -- "$1" <<<"$info" | head -n1 | sed 's/^[^:]*:[[:space:]]*//')
  if [ "$line" != "$2" ]; then
    echo "lnkinfo: $1 is '$line', expected '$2'"
    exit 1
  fi
}
expect "Working directory" 'C:\program files\kiv\'
expect "Local path" 'C:\program files\kiv\kiv.exe'
expect "Command line arguments" ''
echo "lnkinfo: the shortcut starts C:\\program files\\kiv\\kiv.exe in C:\\program files\\kiv\\"
