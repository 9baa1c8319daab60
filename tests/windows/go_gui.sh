#!/usr/bin/env bash
# go_gui.sh SORVIK.EXE TRUST-ROOT.EXE LINUX-BUILD GO-CACHE
#
# The players' own kind of client: a Go program (go_gui/gui.go) starts
# sorvik through os/exec with three pipes and Go's quoting of the
# arguments, and plays a GNU Go game against the stand-in notebook, whose
# password holds blanks, quotes and a trailing backslash, through
# compressed frames. Built with GOOS=windows it runs sorvik.exe under wine;
# built for Linux, the Linux sorvik. Both must give GNU Go's answers byte
# for byte and end with status 0; sorvik.exe also with the password in a
# UTF-16 file named by a path in quotes.
set -uo pipefail
exe="$1"
trust="$2"
linux_build="$3"
export GOCACHE="$4"
here="$(cd "$(dirname "$0")" && pwd)"
notebook="$linux_build/tests/fixtures/notebook/sorvik-notebook"
linux_sorvik="$linux_build/src/main/sorvik"
for tool in go wine winepath wineboot wineserver /usr/games/gnugo; do
  command -v "$tool" >/dev/null || { echo "FAILED: $tool is not installed" >&2; exit 1; }
done
[ -x "$notebook" ] && [ -x "$linux_sorvik" ] || { echo "FAILED: no Linux build at $linux_build" >&2; exit 1; }
# shellcheck source=../../scripts/stand_in.sh
source "$here/../../scripts/stand_in.sh"

work="$(mktemp -d)"
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
stand_in_pid=""
cleanup() {
  wineserver -k 2>/dev/null
  if [ -n "$stand_in_pid" ]; then
    exec 3>&-
    wait "$stand_in_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

passed=0
failed=0
step() {  # name, output of the GUI, its status
  if [ "$3" -eq 0 ]; then
    passed=$((passed + 1))
    echo "ok: $1: $2"
  else
    failed=$((failed + 1))
    echo "FAILED: $1 (status $3)"
    sed 's/^/  /' <<<"$2" | head -n 60
  fi
}

(cd "$here/go_gui" && CGO_ENABLED=0 GOOS=windows GOARCH=amd64 go build -o "$work/gui.exe" gui.go &&
  CGO_ENABLED=0 go build -o "$work/gui" gui.go) || { echo "FAILED: cannot build the Go GUI" >&2; exit 1; }

password='two words "quoted" it'"'"'s a\"b \'
[ "${password: -1}" = '\' ] || { echo "FAILED: the password lost its trailing backslash" >&2; exit 1; }
stand_in_start 3 "$work/notebook.out" "$work/notebook.err" "$notebook" "--password=$password" || exit 1
world="$(stand_in_value "$work/notebook.out" world)"
ca="$(stand_in_value "$work/notebook.out" ca)"
platform="$(stand_in_value "$work/notebook.out" platform)"
user="$(stand_in_value "$work/notebook.out" user)"

# What GNU Go answers by itself; a long answer (list_commands) and the
# board come through frames of some size.
printf '%s\n' name version "set_random_seed 7" "boardsize 9" clear_board "komi 6.5" "play black E5" \
  "genmove white" "play black C3" "genmove white" showboard list_commands quit >"$work/commands"
/usr/games/gnugo --mode gtp <"$work/commands" >"$work/expected"

arguments() {  # sorvik, then one argument a line
  printf '%s\n' "$1" -w "$world" -p "$platform" -u "$user" --password "$password"
}

mkdir -m 700 "$work/home"
arguments "$linux_sorvik" >"$work/arguments"
out="$(HOME="$work/home" SSL_CERT_FILE="$ca" "$work/gui" "$work/commands" "$work/expected" "$work/arguments" 2>&1)"
step "a Go GUI plays a game through the Linux sorvik" "$out" $?

wineboot --init >/dev/null 2>&1 || { echo "FAILED: cannot make a wine prefix" >&2; exit 1; }
wine "$trust" add "$(winepath -w "$ca")" || { echo "FAILED: cannot trust the stand-in's CA" >&2; exit 1; }
arguments "$(winepath -w "$exe")" >"$work/arguments.win"
out="$(wine "$work/gui.exe" "$(winepath -w "$work/commands")" "$(winepath -w "$work/expected")" \
        "$(winepath -w "$work/arguments.win")" 2>&1)"
step "a Go GUI for Windows plays a game through sorvik.exe" "$out" $?

# The password in a file as PowerShell 5.1's > writes it (UTF-16 LE with
# its byte-order mark), and the file's path with the quotes a player typed
# around it, which Go's quoting passes on inside the word.
{ printf '\377\376'; printf '%s\r\n' "$password" | iconv -f UTF-8 -t UTF-16LE; } >"$work/password.txt"
printf '%s\n' "$(winepath -w "$exe")" -w "$world" -p "$platform" -u "$user" \
  "--password-file=\"$(winepath -w "$work/password.txt")\"" >"$work/arguments.file"
out="$(wine "$work/gui.exe" "$(winepath -w "$work/commands")" "$(winepath -w "$work/expected")" \
        "$(winepath -w "$work/arguments.file")" 2>&1)"
step "a Go GUI for Windows plays through sorvik.exe, the password in a UTF-16 file whose path came in quotes" "$out" $?

echo "Go GUI steps: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
