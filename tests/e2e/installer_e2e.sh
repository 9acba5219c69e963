#!/usr/bin/env bash
# End to end: the real installer under wine64 inside Xvfb, in a fresh Wine
# prefix with HOME in a scratch folder, read and driven by the probe.
#   installer_e2e.sh SETUP.EXE PROBE.EXE RECORDER.EXE PAYLOAD.ZIP PAYLOAD_FOLDER RUN_FOLDER
# Screenshots and the probe's readings are left in RUN_FOLDER/results.
set -uo pipefail
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi
setup=$1 probe_exe=$2 recorder=$3 payload_zip=$4 payload_dir=$5 run=$6
root=$(cd "$(dirname "$0")/../.." && pwd)
wine="$root/scripts/wine-run.sh"

# Not UTC, so that a time stamp written as universal time instead of local
# time shows.
export TZ=Europe/Paris
export WINEPREFIX="$run/prefix" KIV_WINE_HOME="$run/home"
results="$run/results"
records="$run/records"
locked="$run/locked-temp"

unlock() { chattr -i "$locked" 2>/dev/null; chmod -R u+w "$locked" 2>/dev/null; true; }
finish() {
  unlock
  "$wine" --stop
}
trap finish EXIT
unlock
rm -rf "$run"
mkdir -p "$results" "$records" "$KIV_WINE_HOME"

winpath() { local p=${1//\//\\}; echo "Z:$p"; }
export KIV_E2E_RECORDS
KIV_E2E_RECORDS=$(winpath "$records")

failures=0
check() {  # check DESCRIPTION COMMAND...: one line of verdict
  if "${@:2}"; then
    echo "ok   $1"
  else
    echo "FAIL $1"
    failures=$((failures + 1))
  fi
}
has_line() { grep -qxF -- "$2" <<<"$1"; }
not() { ! "$@" >/dev/null 2>&1; }
count_lines() { grep -cxF -- "$2" <<<"$1"; }

probe() { "$wine" "$probe_exe" "$@" | tr -d '\r'; }
shot() { import -window root "$results/$1.png" 2>/dev/null || xwd -root -silent | convert xwd:- "$results/$1.png"; }

installer_pid=""
start_installer() {  # start_installer EXE: returns once its window is there
  "$wine" "$1" &
  installer_pid=$!
  for _ in $(seq 1 150); do
    probe state >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}
# Sets installer_rc to the installer's exit code, waiting at most 30 seconds.
installer_rc=""
wait_installer() {
  for _ in $(seq 1 300); do
    kill -0 "$installer_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$installer_pid" 2>/dev/null; then
    kill "$installer_pid"
    installer_rc="still running"
  else
    wait "$installer_pid"
    installer_rc=$?
  fi
}
wait_for_file() {
  for _ in $(seq 1 200); do
    [ -s "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

# A Windows path of the prefix as a Unix path.
unix_path() { "$wine" winepath -u "$1" 2>/dev/null | tr -d '\r'; }
shell_folder() {  # the Explorer's "Shell Folders" value, as a Unix path
  local value
  value=$("$wine" reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders' \
            /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_SZ *//p")
  unix_path "$value"
}
lnk_field() { lnkinfo "$1" 2>/dev/null | grep -F -- "$2" | head -n1 | sed 's/^[^:]*:[[:space:]]*//'; }

echo "== fresh prefix in $WINEPREFIX"
"$wine" --start
drive_c="$WINEPREFIX/drive_c"
target="$drive_c/Program Files/KIV/Velkor"
start_menu=$(shell_folder "Start Menu")
programs=$(shell_folder "Programs")
desktop=$(shell_folder "Desktop")
temp=$(unix_path "$("$wine" cmd /c echo %TEMP% | tr -d '\r')")
# The module's Start Menu subfolder is "programmes\KIV": it lands below the
# Programs folder, "Start Menu\Programs", the one the Start menu lists.
menu_lnk="$start_menu/Programs/KIV/KIV.lnk"
desk_lnk="$desktop/KIV.lnk"
echo "start menu: $start_menu; programs: $programs; desktop: $desktop; temp: $temp"
check "shell folders and temporary folder found" test -d "$start_menu" -a -d "$desktop" -a -d "$temp"
check "the Programs folder is Start Menu\\Programs" test "$programs" = "$start_menu/Programs"
# A copy left by an earlier run is replaced and then deleted.
printf 'old copy' >"$temp/Zip.dat"

echo "== installation, then QUITTER"
# Watchers started before the installer, so they see its window before the
# sequence runs, a second after the first paint.
probe first-state 60 "$(winpath "$run/watching")" >"$results/installing.txt" &
watcher=$!
(
  for _ in $(seq 1 600); do
    if xdotool search --onlyvisible --class velkor-setup >/dev/null 2>&1; then
      shot installing
      break
    fi
    sleep 0.05
  done
) &
shooter=$!
for _ in $(seq 1 600); do
  [ -e "$run/watching" ] && break
  sleep 0.1
done
check "the installer shows its window" start_installer "$setup"
wait "$watcher" "$shooter"
state=$(cat "$results/installing.txt")
check "while installing: window 330 x 251" has_line "$state" "window=330x251"
check "while installing: title Velkor" has_line "$state" "title=Velkor"
check "while installing: status" has_line "$state" "status=Installation en cours..."
check "while installing: four disabled buttons" test "$(grep -c 'enabled=0$' <<<"$state")" = 4
probe wait "Installation terminée." 60
check "the installation finishes without an error box" test $? = 0
sleep 0.5
shot finished
state=$(probe state)
echo "$state" >"$results/finished.txt"
check "finished: status" has_line "$state" "status=Installation terminée."
check "finished: progress 100" has_line "$state" "progress=100"
for b in LANCER "SITE WEB" QUITTER "Ecrire à l'auteur"; do
  check "finished: $b enabled" has_line "$state" "button=$b enabled=1"
done
check "finished: no error box" has_line "$state" "errorbox=0"

# The payload, byte for byte, with the archive's time stamps as local time.
count=0
while IFS= read -r -d '' file; do
  name=$(basename "$file")
  count=$((count + 1))
  check "installed: $name byte-exact" cmp -s "$file" "$target/$name"
done < <(find "$payload_dir" -maxdepth 1 -type f -print0)
check "installed: the 12 files, the uninstaller and its record, nothing else" \
  test "$count" = 12 -a "$(ls "$target" | wc -l)" = 14 -a -s "$target/Desinstaller.exe" -a -s "$target/Desinstaller.dat"
while read -r stamp name; do
  got=$(date -r "$target/$name" +%Y%m%d.%H%M%S 2>/dev/null)
  check "installed: $name dated $stamp (local time)" test "$got" = "$stamp"
done < <(unzip -Z -T "$payload_zip" | awk 'NF >= 8 && $1 ~ /^-/ { n=$8; for (i = 9; i <= NF; i++) n = n " " $i; print $7, n }')
check "Zip.dat is gone from the temporary folder" test ! -e "$temp/Zip.dat"

for lnk in "$menu_lnk" "$desk_lnk"; do
  check "shortcut exists: $lnk" test -f "$lnk"
  check "shortcut target: $lnk" test "$(lnk_field "$lnk" "Local path")" = 'C:\program files\kiv\kiv.exe'
  check "shortcut working folder: $lnk" test "$(lnk_field "$lnk" "Working directory")" = 'C:\program files\kiv\'
done
lnkinfo "$menu_lnk" >"$results/start-menu-lnk.txt" 2>&1
lnkinfo "$desk_lnk" >"$results/desktop-lnk.txt" 2>&1
check "no folder \"programmes\" in the Start Menu" test ! -e "$start_menu/programmes"

# Repaints after the end never start the sequence again.
before=$(stat -c '%Y.%y' "$menu_lnk" "$desk_lnk" 2>/dev/null)
probe repaint 15
sleep 2
after_state=$(probe state)
check "repaints: the window is unchanged" test "$after_state" = "$state"
check "repaints: no shortcut written again" test "$(stat -c '%Y.%y' "$menu_lnk" "$desk_lnk" 2>/dev/null)" = "$before"
check "repaints: no new copy of the payload" test ! -e "$temp/Zip.dat"

probe click QUITTER
wait_installer
check "QUITTER: the installer exits with 0" test "$installer_rc" = 0
check "QUITTER: nothing was started" test -z "$(ls "$records")"

echo "== LANCER"
mkdir -p "$drive_c/Program Files/kiv"
cp "$recorder" "$drive_c/Program Files/kiv/KIV.EXE"
start_installer "$setup"
probe wait "Installation terminée." 60
# Wine turns Start Menu shortcuts into desktop entries in HOME, filed by
# their folder below the Start Menu, as a desktop's menu shows them; only
# for a target that exists, so now that KIV.EXE is there.
apps="$KIV_WINE_HOME/.local/share/applications/wine"
menus="$KIV_WINE_HOME/.config/menus/applications-merged"
check "menu entry: filed under Programs/KIV" wait_for_file "$apps/Programs/KIV/KIV.desktop"
check "menu entry: none under programmes" test -z "$(find "$apps" "$menus" -ipath '*programmes*' 2>/dev/null)"
check "menu entry: its menu is Programs > KIV" test -s "$menus/wine-Programs-KIV-KIV.menu"
ls -R "$apps" "$menus" >"$results/menu-entries.txt" 2>&1
cat "$apps/Programs/KIV/KIV.desktop" >>"$results/menu-entries.txt" 2>/dev/null
probe click LANCER
wait_installer
check "LANCER: the installer exits with 0" test "$installer_rc" = 0
check "LANCER: KIV.EXE ran" wait_for_file "$records/kiv.txt"
cp "$records/kiv.txt" "$results/" 2>/dev/null
check "LANCER: in C:\\program files\\kiv" grep -qixF 'cwd=C:\program files\kiv' "$records/kiv.txt"
rm -f "$records"/*

echo "== SITE WEB and Ecrire à l'auteur"
rec_win=$(winpath "$recorder")
# Per user, as on Windows; Wine 8 reads only the machine's classes, so there too.
for protocol in http mailto; do
  for hive in HKCU HKLM; do
    "$wine" reg add "$hive\\Software\\Classes\\$protocol\\shell\\open\\command" /ve \
      /d "\"$rec_win\" $protocol \"%1\"" /f >/dev/null 2>&1
  done
done
record_name=$(basename "$recorder" .exe | tr 'A-Z' 'a-z')
for run_case in "SITE WEB|http|http://www.kiv-quiz.example.org/velkor/" \
                "Ecrire à l'auteur|mailto|mailto:auteur@kiv-quiz.example.org"; do
  IFS='|' read -r button protocol address <<<"$run_case"
  start_installer "$setup"
  probe wait "Installation terminée." 60
  probe click "$button"
  wait_installer
  check "$button: the installer exits with 0" test "$installer_rc" = 0
  record="$records/$record_name-$protocol.txt"
  check "$button: the $protocol handler ran" wait_for_file "$record"
  cp "$record" "$results/" 2>/dev/null
  check "$button: it received $address" grep -qxF "args=$protocol $address" "$record"
done

echo "== closing the window while it installs"
# How the installer ends once asked to close during the sequence: "exit N"
# when the process ended with N, "finished window" when the window stays
# with the final status, "no window" when the process runs on without one.
close_outcome=""
outcome_after_close() {
  local finished=0
  close_outcome="no window"
  for _ in $(seq 1 300); do
    if ! kill -0 "$installer_pid" 2>/dev/null; then
      wait "$installer_pid"
      close_outcome="exit $?"
      return
    fi
    # The deferred close follows the last step at once: a finished window
    # that stays a second is one that stays.
    if probe state | grep -qxF "status=Installation terminée."; then
      finished=$((finished + 1))
      if [ "$finished" -ge 5 ]; then
        close_outcome="finished window"
        return
      fi
    fi
    sleep 0.2
  done
}
for how in close alt-f4; do
  # The copy lives about a tenth of a second: a probe that the system kept
  # from running that long asked too late, and that run tested nothing, so
  # it is made again (its outcome is still checked below: the last one's).
  for attempt in 1 2 3; do
    rm -rf "$target" "$menu_lnk" "$desk_lnk" "$temp/Zip.dat"
    probe close-at-copy "$how" 60 >"$results/close-at-copy-$how.txt" &
    closer=$!
    start_installer "$setup"
    wait "$closer"
    has_line "$(cat "$results/close-at-copy-$how.txt")" "copy-still-there=1" && break
    echo "$how during the installation: asked after the copy was gone (attempt $attempt)"
    [ "$attempt" -lt 3 ] || break
    outcome_after_close
    if [ "$close_outcome" != "exit 0" ]; then
      probe click QUITTER
      wait_installer
    fi
  done
  check "$how during the installation: asked while the copy was there" \
    has_line "$(cat "$results/close-at-copy-$how.txt")" "copy-still-there=1"
  outcome_after_close
  echo "$how during the installation: $close_outcome"
  check "$how during the installation: the installer ends with 0 or shows its end" \
    test "$close_outcome" = "exit 0" -o "$close_outcome" = "finished window"
  if [ "$close_outcome" != "exit 0" ]; then
    probe click QUITTER
    wait_installer
  fi
  count=0
  while IFS= read -r -d '' file; do
    cmp -s "$file" "$target/$(basename "$file")" && count=$((count + 1))
  done < <(find "$payload_dir" -maxdepth 1 -type f -print0)
  check "$how during the installation: the 12 files installed" test "$count" = 12
  check "$how during the installation: uninstaller written" test -s "$target/Desinstaller.exe"
  check "$how during the installation: both shortcuts" test -f "$menu_lnk" -a -f "$desk_lnk"
  check "$how during the installation: Zip.dat gone" test ! -e "$temp/Zip.dat"
done

echo "== a temporary folder that cannot be written"
"$wine" --stop
mkdir -p "$locked"
"$wine" reg add 'HKCU\Environment' /v TEMP /d "$(winpath "$locked")" /f >/dev/null 2>&1
"$wine" reg add 'HKCU\Environment' /v TMP /d "$(winpath "$locked")" /f >/dev/null 2>&1
"$wine" --stop  # the environment is read when the prefix's programs start
chmod a-w "$locked"
chattr +i "$locked" 2>/dev/null
if touch "$locked/probe" 2>/dev/null; then
  echo "FAIL cannot make a folder unwritable here"
  failures=$((failures + 1))
else
  "$wine" --start
  rm -f "$menu_lnk" "$desk_lnk"
  start_installer "$setup"
  probe wait "Installation terminée." 30
  check "unwritable temporary folder: an error box" test $? = 2
  shot error-temp-folder
  box=$(probe box)
  state=$(probe state)
  echo "$box" >"$results/error-temp-folder.txt"
  check "unwritable temporary folder: box title" has_line "$box" "boxtitle=Velkor-setup"
  check "unwritable temporary folder: box text" has_line "$box" "boxtext=Accès au fichier refusé."
  check "unwritable temporary folder: one OK button" test "$(grep -c '^boxbutton=' <<<"$box")" = 1
  probe close-box
  sleep 0.5
  state=$(probe state)
  check "unwritable temporary folder: status unchanged" has_line "$state" "status=Installation en cours..."
  check "unwritable temporary folder: progress 0" has_line "$state" "progress=0"
  check "unwritable temporary folder: buttons disabled" test "$(grep -c 'enabled=0$' <<<"$state")" = 4
  check "unwritable temporary folder: no shortcut" test ! -e "$menu_lnk" -a ! -e "$desk_lnk"
  probe close
  wait_installer
  check "closing the window ends the installer with 0" test "$installer_rc" = 0
fi
unlock
"$wine" reg delete 'HKCU\Environment' /v TEMP /f >/dev/null 2>&1
"$wine" reg delete 'HKCU\Environment' /v TMP /f >/dev/null 2>&1
"$wine" --stop
"$wine" --start

echo "== a damaged payload"
# Same file name, so the error box keeps the installer's title.
mkdir -p "$run/damaged"
damaged="$run/damaged/Velkor-setup.exe"
probe damage "$(winpath "$setup")" "$(winpath "$payload_zip")" "$(winpath "$damaged")"
check "damaged copy of the installer made" test -s "$damaged"
rm -rf "$drive_c/Program Files/KIV/Velkor" "$menu_lnk" "$desk_lnk"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KIV Velkor'
"$wine" reg delete "$uninstall_key" /reg:32 /f >/dev/null 2>&1
start_installer "$damaged"
probe wait "Installation terminée." 60
check "damaged payload: an error box" test $? = 2
shot error-damaged-payload
box=$(probe box)
echo "$box" >"$results/error-damaged-payload.txt"
check "damaged payload: box title" has_line "$box" "boxtitle=Velkor-setup"
check "damaged payload: box text" has_line "$box" "boxtext=Installation incomplète : 1 fichier(s) non installé(s)"
probe close-box
sleep 0.5
state=$(probe state)
check "damaged payload: status unchanged" has_line "$state" "status=Installation en cours..."
check "damaged payload: buttons disabled" test "$(grep -c 'enabled=0$' <<<"$state")" = 4
check "damaged payload: no shortcut" test ! -e "$menu_lnk" -a ! -e "$desk_lnk"
check "damaged payload: Zip.dat deleted" test ! -e "$temp/Zip.dat"
check "damaged payload: the 11 other files installed" test "$(ls "$target" 2>/dev/null | wc -l)" = 11
check "damaged payload: no uninstaller written" test ! -e "$target/Desinstaller.exe"
check "damaged payload: not registered" not "$wine" reg query "$uninstall_key" /reg:32
probe close
wait_installer

echo "== a damaged directory in the payload"
# The fifth central header's signature spoilt: the walk stops after four
# entries, before the end record.
rm -rf "$drive_c/Program Files/KIV/Velkor" "$menu_lnk" "$desk_lnk" "$temp/Zip.dat"
probe damage-directory "$(winpath "$setup")" "$(winpath "$payload_zip")" "$(winpath "$damaged")" 5
check "copy of the installer with a damaged directory made" test $? = 0 -a -s "$damaged"
start_installer "$damaged"
probe wait "Installation terminée." 60
check "damaged directory: an error box" test $? = 2
shot error-damaged-directory
box=$(probe box)
echo "$box" >"$results/error-damaged-directory.txt"
check "damaged directory: box text" has_line "$box" "boxtext=Installation incomplète : l'archive d'installation est endommagée."
probe close-box
sleep 0.5
state=$(probe state)
check "damaged directory: status unchanged" has_line "$state" "status=Installation en cours..."
check "damaged directory: progress 0" has_line "$state" "progress=0"
check "damaged directory: buttons disabled" test "$(grep -c 'enabled=0$' <<<"$state")" = 4
check "damaged directory: no shortcut" test ! -e "$menu_lnk" -a ! -e "$desk_lnk"
check "damaged directory: Zip.dat deleted" test ! -e "$temp/Zip.dat"
check "damaged directory: the 4 entries before it installed" test "$(ls "$target" 2>/dev/null | wc -l)" = 4
probe close
wait_installer

echo "results in $results"
if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
