#!/usr/bin/env bash
# End to end: install with the real installer, read the registration back
# with Wine's reg, then run its UninstallString as Windows runs it and answer
# the uninstaller's boxes with the probe. Wine under Xvfb, a fresh prefix,
# HOME in a scratch folder.
#   uninstall_e2e.sh SETUP.EXE PROBE.EXE RUN_FOLDER
set -uo pipefail
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi
setup=$1 probe_exe=$2 run=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
wine="$root/scripts/wine-run.sh"

export WINEPREFIX="$run/prefix" KIV_WINE_HOME="$run/home"
results="$run/results"
trap '"$wine" --stop' EXIT
rm -rf "$run"
mkdir -p "$results" "$KIV_WINE_HOME"

failures=0
check() {  # check DESCRIPTION COMMAND...
  if "${@:2}"; then echo "ok   $1"; else echo "FAIL $1"; failures=$((failures + 1)); fi
}
has_line() { grep -qxF -- "$2" <<<"$1"; }
probe() { "$wine" "$probe_exe" "$@" | tr -d '\r'; }
winpath() { local p=${1//\//\\}; echo "Z:$p"; }
unix_path() { "$wine" winepath -u "$1" 2>/dev/null | tr -d '\r'; }
shell_folder() {
  local value
  value=$("$wine" reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders' \
            /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_SZ *//p")
  unix_path "$value"
}

# The module's entry, in the registry's 32-bit view whatever the build.
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KIV Velkor'
# Empty when there is none (reg then prints its complaint on stdout).
registration() {
  local out
  out=$("$wine" reg query "$key" /reg:32 2>/dev/null) || return 0
  tr -d '\r' <<<"$out"
}
value_of() { sed -n "s/^ *$2 *REG_[A-Z_]* *//p" <<<"$1"; }

install() {  # install: runs the installer to its end and quits it
  "$wine" "$setup" &
  local pid=$!
  for _ in $(seq 1 150); do probe state >/dev/null 2>&1 && break; sleep 0.1; done
  probe wait "Installation terminée." 60
  local outcome=$?
  probe click QUITTER >/dev/null
  wait "$pid"
  return $outcome
}

title="KIV - Velkor"
uninstall() {  # uninstall ANSWER NAME: runs the UninstallString, answers, keeps the boxes
  local command
  command=$(value_of "$(registration)" UninstallString)
  # Not through a pipe: the started program would keep it open.
  "$wine" "$probe_exe" run "$command" >/dev/null 2>&1 </dev/null || return 1
  probe message "$title" 30 "Voulez-vous" >"$results/$2-question.txt" || return 1
  probe answer "$title" "$1" || return 1
  [ "$1" = no ] && { sleep 1; return 0; }
  probe message "$title" 60 "Le module" >"$results/$2-summary.txt" || return 1
  probe answer "$title" ok
  # The copy in the temporary folder ends after its summary.
  sleep 2
}

echo "== fresh prefix in $WINEPREFIX"
"$wine" --start
drive_c="$WINEPREFIX/drive_c"
target="$drive_c/Program Files/KIV/Velkor"
start_menu=$(shell_folder "Start Menu")
desktop=$(shell_folder "Desktop")
payload=(KIV.txt "fond ecran.bmp" "fond musical.mid" "image 1.JPG" "image 2.JPG" "image 3.jpg"
         "image 4.JPG" "image 5.JPG" "image 6.JPG" "image 7.JPG" "image 8.jpg" "image 9.jpg")
# The Start Menu shortcut is wherever the installer made it: the record says.
recorded_shortcuts() { sed -n 's/^raccourci=//p' "$target/Desinstaller.dat" | tr -d '\r'; }

echo "== installation and registration"
check "the installation finishes without a box" install
entry=$(registration)
echo "$entry" >"$results/registration.txt"
check "registered: DisplayName" test "$(value_of "$entry" DisplayName)" = "KIV - Velkor"
check "registered: DisplayVersion" test "$(value_of "$entry" DisplayVersion)" = "1.0.0"
check "registered: Publisher" test "$(value_of "$entry" Publisher)" = "KIV"
check "registered: InstallLocation" test "$(value_of "$entry" InstallLocation)" = 'C:\Program files\KIV\Velkor'
check "registered: UninstallString, quoted" \
  test "$(value_of "$entry" UninstallString)" = '"C:\Program files\KIV\Velkor\Desinstaller.exe"'
check "registered: DisplayIcon" \
  test "$(value_of "$entry" DisplayIcon)" = 'C:\Program files\KIV\Velkor\Desinstaller.exe,0'
size=$(value_of "$entry" EstimatedSize)
payload_kb=$(du -k --apparent-size -c "${payload[@]/#/$target/}" 2>/dev/null | tail -1 | cut -f1)
check "registered: EstimatedSize ($size) at least the payload's ${payload_kb} KB" \
  test "$((size))" -ge "$payload_kb"
check "registered: NoModify" test "$(value_of "$entry" NoModify)" = 0x1
check "registered: NoRepair" test "$(value_of "$entry" NoRepair)" = 0x1
check "the 64-bit view has no such entry" \
  test -z "$("$wine" reg query "$key" /reg:64 2>/dev/null | tr -d '\r' | grep DisplayName)"
check "the uninstaller is beside the files" test -s "$target/Desinstaller.exe"
check "the record names the 12 files" test "$(grep -c '^fichier=' "$target/Desinstaller.dat")" = 12
mapfile -t shortcuts < <(recorded_shortcuts)
mapfile -t made_folders < <(sed -n 's/^dossier=//p' "$target/Desinstaller.dat" | tr -d '\r')
check "the record names the module folder, its KIV parent and the Start Menu folders made" \
  test "${#made_folders[@]}" -ge 3
check "the record names the two shortcuts" test "${#shortcuts[@]}" = 2
for lnk in "${shortcuts[@]}"; do
  check "recorded shortcut exists: $lnk" test -f "$(unix_path "$lnk")"
done
cp "$target/Desinstaller.dat" "$results/"

echo "== uninstalling, answered Non"
check "the question is asked" uninstall no declined
question=$(cat "$results/declined-question.txt")
check "question: its text" has_line "$question" "boxline=Voulez-vous désinstaller le module Velkor de KIV ?"
check "question: Oui and Non" test "$(grep -c '^boxbutton=' <<<"$question")" = 2
check "Non: the files stay" test "$(ls "$target" | wc -l)" = 14
check "Non: the registration stays" test -n "$(registration)"

echo "== uninstalling, answered Oui"
check "the uninstaller runs to its summary" uninstall yes clean
summary=$(cat "$results/clean-summary.txt")
check "summary: all done" has_line "$summary" "boxline=Le module Velkor a été désinstallé."
check "summary: nothing else" test "$(grep -c '^boxline=.' <<<"$summary")" = 1
for name in "${payload[@]}" Desinstaller.exe Desinstaller.dat; do
  check "removed: $name" test ! -e "$target/$name"
done
for lnk in "${shortcuts[@]}"; do
  check "removed: shortcut $lnk" test ! -e "$(unix_path "$lnk")"
done
check "removed: the module folder" test ! -e "$target"
for folder in "${made_folders[@]}"; do
  check "removed: $folder, which the installation made" test ! -e "$(unix_path "$folder")"
done
check "kept: the Start Menu and the Desktop" test -d "$start_menu" -a -d "$desktop"
check "removed: the registration" test -z "$(registration)"
pending=$("$wine" reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' \
            /v PendingFileRenameOperations 2>/dev/null | tr -d '\r')
check "the copy in the temporary folder goes at the next restart" grep -qi 'Desinstaller-Velkor-' <<<"$pending"

echo "== reinstalling, then uninstalling with a file of the user's and a file in use"
check "first installation" install
check "second installation over it" install
uninstall_keys=$("$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /reg:32 2>/dev/null |
                 tr -d '\r' | grep -ci 'KIV')
check "one entry, not two" test "$uninstall_keys" = 1
printf 'mes notes' >"$target/mes notes.txt"
ready="$run/holding"
probe hold 'C:\Program files\KIV\Velkor\image 3.jpg' 20 "$(winpath "$ready")" &
holder=$!
for _ in $(seq 1 100); do [ -e "$ready" ] && break; sleep 0.1; done
check "the uninstaller runs to its summary" uninstall yes busy
summary=$(cat "$results/busy-summary.txt")
check "summary: the file in use is named" grep -qixF 'boxline=    C:\Program files\KIV\Velkor\image 3.jpg' <<<"$summary"
check "summary: the folder is kept" \
  grep -qixF "boxline=Le dossier « C:\\Program files\\KIV\\Velkor » est conservé : il contient des fichiers que l'installation n'a pas écrits." <<<"$summary"
check "kept: the user's file" test "$(cat "$target/mes notes.txt" 2>/dev/null)" = "mes notes"
check "kept: the file in use" test -f "$target/image 3.jpg"
check "kept: the module folder" test -d "$target"
for name in "${payload[@]}" Desinstaller.exe Desinstaller.dat; do
  [ "$name" = "image 3.jpg" ] && continue
  check "removed: $name" test ! -e "$target/$name"
done
for lnk in "${shortcuts[@]}"; do
  check "removed: shortcut $lnk" test ! -e "$(unix_path "$lnk")"
done
check "removed: the registration" test -z "$(registration)"
kill "$holder" 2>/dev/null
wait "$holder" 2>/dev/null

echo "results in $results"
if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
