#!/usr/bin/env bash
# Runs a Windows program under Wine (64-bit loader; it starts 32-bit programs
# through the 32-bit one) in the build's private prefix.
#   wine-run.sh --start   create the prefix if needed and keep its server alive
#   wine-run.sh --stop    stop the prefix's server
#   wine-run.sh PROGRAM [ARGS...]
# WINEPREFIX and KIV_WINE_HOME come from CTest; HOME points into the build so
# Wine never touches the user's desktop or menus. KIV_WINE_DIR names another
# folder of Wine loaders than Debian's (the 32-bit Wine under qemu-i386 of
# tests/wine32/); KIV_WINE32=1 says 32-bit programs will run in the prefix.
set -u
: "${WINEPREFIX:?WINEPREFIX must name the private prefix of the build}"
export WINEPREFIX
export HOME="${KIV_WINE_HOME:-$WINEPREFIX/../home}"
export WINEDEBUG=-all
# No debugger on a crash: the 32-bit one hangs under qemu-i386.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winedbg.exe=d}"
loaders=${KIV_WINE_DIR:-/usr/lib/wine}
WINE=$loaders/wine64
[ -x "$WINE" ] || WINE=$(command -v wine64 || command -v wine)
WINESERVER=$loaders/wineserver
[ -x "$WINESERVER" ] || WINESERVER=$(command -v wineserver)
mkdir -p "$HOME"
case "${1:-}" in
  --start)
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      mkdir -p "$WINEPREFIX"
      "$WINE" wineboot -i >/dev/null 2>&1
    elif [ "${KIV_WINE32:-0}" = 1 ] && [ ! -e "$WINEPREFIX/drive_c/windows/syswow64/kernel32.dll" ]; then
      # Made without a 32-bit Wine: the 32-bit system folder is still empty.
      WINEBOOTSTRAPMODE=1 "$WINE" wineboot -u >/dev/null 2>&1
    fi
    "$WINESERVER" -p >/dev/null 2>&1
    "$WINE" cmd /c exit 0 >/dev/null 2>&1
    exit 0 ;;
  --stop)
    "$WINESERVER" -k >/dev/null 2>&1
    exit 0 ;;
esac
exec "$WINE" "$@"
