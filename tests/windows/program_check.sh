#!/usr/bin/env bash
# program_check.sh SORVIK.EXE OBJDUMP FOLDER...
#
# sorvik.exe ships alone: it may import only DLLs every Windows has, and
# it must not hold the folders it was built in (source, build, libraries).
set -uo pipefail
exe="$1"
objdump="$2"
shift 2
status=0
system_dlls=" advapi32.dll bcrypt.dll crypt32.dll iphlpapi.dll kernel32.dll msvcrt.dll ole32.dll shell32.dll user32.dll userenv.dll ws2_32.dll ucrtbase.dll "
dlls="$("$objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z')"
[ -n "$dlls" ] || { echo "FAILED: no imports read from $exe"; exit 1; }
for dll in $dlls; do
  case "$system_dlls" in
    *" $dll "*) ;;
    *) echo "FAILED: sorvik.exe needs $dll, which is not a system DLL"; status=1 ;;
  esac
done
for folder in "$@"; do
  if [ -n "$folder" ] && grep -qaF "$folder" "$exe"; then
    echo "FAILED: sorvik.exe holds the build folder $folder:"
    strings -a "$exe" | grep -F "$folder" | head -n 5
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "imports: $(echo $dlls); no build folder inside"
exit "$status"
