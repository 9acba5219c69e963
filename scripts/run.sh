#!/usr/bin/env bash
# The main job: build the Windows installer (win64) and run it under Wine in a
# private prefix inside the build folder, never the user's own prefix or home.
# It shows on the user's display when there is one ($DISPLAY), otherwise it
# runs inside Xvfb; either way a screenshot of the finished window is left in
# build/win64/main-job/, and where the files and the shortcuts landed is
# printed, with the module's entry among installed programs. On the user's
# display the window stays until one of its buttons is clicked; inside Xvfb
# the job clicks QUITTER itself.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
job=$root/build/win64/main-job

if [ "${1:-}" != "--inside" ]; then
  scripts/deps.sh
  cmake --preset win64 >/dev/null
  # The probe of the end-to-end tests tells when the window has finished.
  cmake --build build/win64 -j"$(nproc)" --target Velkor-setup e2e_probe >/dev/null
  mkdir -p "$job"
  if [ -n "${DISPLAY:-}" ]; then
    exec "$0" --inside
  fi
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" --inside --headless
fi
headless=false
[ "${2:-}" = "--headless" ] && headless=true

export WINEPREFIX=$job/prefix KIV_WINE_HOME=$job/home
wine=$root/scripts/wine-run.sh
setup=$root/build/win64/app/Velkor-setup.exe
probe() { "$wine" "$root/build/win64/tests/e2e/e2e_probe.exe" "$@" | tr -d '\r'; }
trap '"$wine" --stop' EXIT

echo "Wine prefix: $WINEPREFIX (HOME for Wine: $KIV_WINE_HOME)"
"$wine" --start
"$wine" "$setup" &
installer=$!

set +e
for _ in $(seq 1 150); do probe state >/dev/null 2>&1 && break; sleep 0.1; done
probe wait "Installation terminée." 120
outcome=$?
set -e

# A picture of the installer's own window (the whole screen if it cannot be found).
window=""
for id in $(xdotool search --onlyvisible --class velkor-setup 2>/dev/null); do
  if xdotool getwindowgeometry "$id" 2>/dev/null | grep -q "Geometry: 330x251"; then
    window=$id
  fi
done
shot=$job/finished.png
import -window "${window:-root}" "$shot"
echo "Screenshot of the window: $shot"
probe state | sed 's/^/  /'

if [ "$outcome" -ne 0 ]; then
  echo "The installation did not finish:"
  probe box | sed 's/^/  /' || true
  probe close-box >/dev/null || true
  probe close >/dev/null || true
  wait "$installer" || true
  exit 1
fi

# Where everything landed, as Windows and Unix paths.
drive_c=$WINEPREFIX/drive_c
echo
echo 'Files: C:\Program files\KIV\Velkor\ ='
echo "  $drive_c/Program Files/KIV/Velkor/"
ls -l "$drive_c/Program Files/KIV/Velkor/" | sed '1d; s/^/    /'
# The shortcuts, where the installation really saved them: its record says
# (the Start Menu one is below "Programs" when the Explorer knows that folder).
echo "Shortcuts:"
tr -d '\r' < "$drive_c/Program Files/KIV/Velkor/Desinstaller.dat" | sed -n 's/^raccourci=//p' |
while IFS= read -r lnk; do
  unix=$("$wine" winepath -u "$lnk" 2>/dev/null | tr -d '\r')
  echo "  $lnk ="
  echo "    $(realpath -m "$unix")"
  lnkinfo "$unix" 2>/dev/null | grep -E "Local path|Working directory" | sed 's/^[[:space:]]*/      /' || true
done
# The entry Windows lists among installed programs (the registry's 32-bit view).
echo "Registration:"
"$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KIV Velkor' /reg:32 2>&1 |
  tr -d '\r' | sed '/^$/d; s/^/  /'
echo

if $headless; then
  probe click QUITTER >/dev/null
else
  echo
  echo "The installer's window is open on your display: click one of its buttons to end it."
fi
wait "$installer" || true
