#!/usr/bin/env bash
# Runs a Windows program under wine64 in the build's private prefix.
#   wine-run.sh --start   create the prefix if needed and keep its server alive
#   wine-run.sh --stop    stop the prefix's server
#   wine-run.sh PROGRAM [ARGS...]
# WINEPREFIX and KIV_WINE_HOME come from CTest; HOME points into the build so
# Wine never touches the user's desktop or menus.
set -u
: "${WINEPREFIX:?WINEPREFIX must name the private prefix of the build}"
export WINEPREFIX
export HOME="${KIV_WINE_HOME:-$WINEPREFIX/../home}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
WINE=/usr/lib/wine/wine64
[ -x "$WINE" ] || WINE=$(command -v wine64 || command -v wine)
WINESERVER=/usr/lib/wine/wineserver
[ -x "$WINESERVER" ] || WINESERVER=$(command -v wineserver)
mkdir -p "$HOME"
case "${1:-}" in
  --start)
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      mkdir -p "$WINEPREFIX"
      "$WINE" wineboot -i >/dev/null 2>&1
    fi
    "$WINESERVER" -p >/dev/null 2>&1
    "$WINE" cmd /c exit 0 >/dev/null 2>&1
    exit 0 ;;
  --stop)
    "$WINESERVER" -k >/dev/null 2>&1
    exit 0 ;;
esac
exec "$WINE" "$@"
