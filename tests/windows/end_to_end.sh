#!/usr/bin/env bash
# end_to_end.sh SORVIK.EXE TRUST-ROOT.EXE WITH-PROFILE.EXE SORVIK-NOTEBOOK
#
# sorvik.exe under wine against the stand-in notebook running natively on
# 127.0.0.1, in a wine prefix made for this run and removed after it: the
# stand-in's CA refused until it is added to the Windows Root store (and
# again once removed), the host key recorded under a profile folder whose
# name holds non-ASCII letters, a blank and a %, that file with CR LF (as
# Notepad saves it) read and another key in it refused, the file in
# Notepad's UTF-8 with BOM read, in its "Unicode" (UTF-16) refused and left
# as it was, a cut line and an @cert-authority line for the machine
# refused, the key recorded in the system's profile folder when
# USERPROFILE is unset or empty, password files as Notepad, PowerShell 5.1
# and cmd write them and a path passed on in its quotes, a GNU Go game
# through compressed frames with the SSH socket's keep-alive timer checked from
# outside, an upload from a Windows path with blanks, a wrong password,
# the TLS handshake limit against a peer that never answers, and a game
# kept through a dropped connection with --reconnect-minutes.
set -uo pipefail
exe="$1"
trust="$2"
with_profile="$3"
notebook="$4"
for tool in wine winepath wineboot wineserver python3 ss; do
  command -v "$tool" >/dev/null || { echo "FAILED: $tool is not installed" >&2; exit 1; }
done
[ -x "$notebook" ] || { echo "FAILED: no stand-in notebook at $notebook" >&2; exit 1; }

work="$(mktemp -d)"
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
ca_added=false
silent_pid=""
cleanup() {
  if $ca_added; then wine "$trust" remove "$ca_win" >/dev/null 2>&1; fi
  # What was started after the notebook holds a copy of its input: those
  # end first, then the notebook sees its input close.
  if [ -n "$silent_pid" ]; then kill "$silent_pid" 2>/dev/null; wait "$silent_pid" 2>/dev/null; fi
  wineserver -k 2>/dev/null
  if [ -n "${NB_PID:-}" ]; then
    eval "exec ${NB[1]}>&-"
    wait "$NB_PID" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

passed=0
failed=0
step() {  # name, condition result (0 = held)
  if [ "$2" -eq 0 ]; then
    passed=$((passed + 1))
    echo "ok: $1 (${SECONDS} s)"
  else
    failed=$((failed + 1))
    echo "FAILED: $1 (status $status)"
    sed 's/^/  stdout: /' "$work/out" | head -n 20
    sed 's/^/  stderr: /' "$work/err" | head -n 40
  fi
}
has() { grep -qF -- "$1" "$2"; }

wineboot --init >/dev/null 2>&1 || { echo "FAILED: cannot make a wine prefix" >&2; exit 1; }

# The notebook serves until its standard input closes.
# GNU Go with a fixed seed, so that a game played twice is the same game.
coproc NB { "$notebook" /usr/games/gnugo --mode gtp --seed 7 2>"$work/notebook.err"; }
declare -A nb
while IFS='=' read -r -t 60 k v <&"${NB[0]}"; do
  [ "$k" = ready ] && break
  nb[$k]="$v"
done
[ -n "${nb[world]:-}" ] || { echo "FAILED: the stand-in notebook did not start" >&2; cat "$work/notebook.err" >&2; exit 1; }
ca_win="$(winepath -w "${nb[ca]}")"
exe_win="$(winepath -w "$exe")"

# A profile folder that narrow file names in the local code page cannot
# reach, and that libssh would read escapes in.
profile_name='jöueur 棋 100%'
profile_win="C:\\users\\$profile_name"
profile="$WINEPREFIX/drive_c/users/$profile_name"
mkdir -p "$profile"
known_hosts_win="$profile_win\\.ssh\\known_hosts"

sorvik() {  # input file, arguments after the login ones
  local input="$1"
  shift
  sorvik_in "$profile_win" "$input" "$@"
}
sorvik_in() {  # USERPROFILE for with-profile, input file, arguments after the login ones
  local folder="$1" input="$2"
  shift 2
  wine "$with_profile" "$folder" "$exe_win" -w "${nb[world]}" -p "${nb[platform]}" -u "${nb[user]}" "$@" \
    <"$input" >"$work/out" 2>"$work/err"
  status=$?
}
printf 'quit\n' >"$work/quit"

sorvik "$work/quit" --password "${nb[password]}" --cmd query-server
step "an unknown CA is refused" "$([ "$status" -ne 0 ] && has "certificate" "$work/err"; echo $?)"

wine "$trust" add "$ca_win" && ca_added=true
sorvik "$work/quit" --password "${nb[password]}" --cmd query-server
step "the CA in the Root store is trusted; first contact records the key at the profile's path, backslashes throughout" \
  "$([ "$status" -eq 0 ] && has "recorded its host key" "$work/err" && has " in $known_hosts_win" "$work/err" &&
     [ -s "$profile/.ssh/known_hosts" ]; echo $?)"

sorvik "$work/quit" --password "${nb[password]}" --cmd query-server
step "the recorded key is read back from that path" \
  "$([ "$status" -eq 0 ] && ! has "first contact" "$work/err"; echo $?)"

# The file as Notepad saves it, CR LF: the key still counts, and another
# key on the machine's line is refused.
kh="$profile/.ssh/known_hosts"
cp "$kh" "$work/known_hosts.lf"
sed 's/$/\r/' "$work/known_hosts.lf" >"$kh"
cp "$kh" "$work/known_hosts.crlf"
sorvik "$work/quit" --password "${nb[password]}" --cmd query-server
step "a CR LF known_hosts: the key is read, nothing recorded again" \
  "$([ "$status" -eq 0 ] && ! has "first contact" "$work/err" && cmp -s "$kh" "$work/known_hosts.crlf"; echo $?)"
sed 's/ ssh-ed25519 [^ \r]*/ ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAaOOJRmTMXAhtKUofctqhlG1p5ZHjP6QzPh9tAEsj\/F/' \
  "$work/known_hosts.crlf" >"$kh"
cp "$kh" "$work/known_hosts.other"
sorvik "$work/quit" --password "${nb[password]}" --cmd query-server
step "a CR LF known_hosts with another key for the machine refuses it" \
  "$([ "$status" -eq 1 ] && has "has changed" "$work/err" && cmp -s "$kh" "$work/known_hosts.other"; echo $?)"

# Notepad's other encodings, a line cut short, and an authority's line.
refused_unchanged() {  # step name, text the refusal holds
  cp "$kh" "$work/known_hosts.before"
  sorvik "$work/quit" --password "${nb[password]}" --cmd query-server
  step "$1" "$([ "$status" -eq 1 ] && has "$2" "$work/err" && ! has "first contact" "$work/err" &&
               cmp -s "$kh" "$work/known_hosts.before"; echo $?)"
}
{ printf '\357\273\277'; cat "$work/known_hosts.crlf"; } >"$kh"
cp "$kh" "$work/known_hosts.bom"
sorvik "$work/quit" --password "${nb[password]}" --cmd query-server
step "a known_hosts in Notepad's UTF-8 with BOM: the key on its first line is read, nothing recorded" \
  "$([ "$status" -eq 0 ] && ! has "first contact" "$work/err" && cmp -s "$kh" "$work/known_hosts.bom"; echo $?)"
{ printf '\377\376'; iconv -f UTF-8 -t UTF-16LE "$work/known_hosts.crlf"; } >"$kh"
refused_unchanged "a known_hosts in Notepad's Unicode (UTF-16 LE) is refused, naming the encoding, and left as it was" \
  "against $known_hosts_win: it is in UTF-16 LE, not UTF-8"
sed 's/\( ssh-ed25519 [^ \r]\{20\}\)[^ \r]*/\1/' "$work/known_hosts.crlf" >"$kh"
refused_unchanged "a known_hosts whose line for the machine is cut short refuses it, naming the line" \
  "cannot be checked: $known_hosts_win, line 1, names the host but cannot be read"
printf '@cert-authority [127.0.0.1]:* ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAaOOJRmTMXAhtKUofctqhlG1p5ZHjP6QzPh9tAEsj/F\r\n' >"$kh"
refused_unchanged "an @cert-authority line for the machine refuses it: no host certificates are checked" \
  "$known_hosts_win, line 1, names the host in a @cert-authority line, and this program checks no host certificates"
cp "$work/known_hosts.lf" "$kh"

# A GUI that starts sorvik with USERPROFILE cleared: the profile folder is
# the system's, never the root of the drive.
system_profile="$WINEPREFIX/drive_c/users/$(id -un)"
system_kh_win="C:\\users\\$(id -un)\\.ssh\\known_hosts"
sorvik_in :unset "$work/quit" --password "${nb[password]}" --cmd query-server
step "USERPROFILE unset: the key is recorded in the profile folder the system names" \
  "$([ "$status" -eq 0 ] && has " in $system_kh_win" "$work/err" && [ -s "$system_profile/.ssh/known_hosts" ] &&
     [ ! -e "$WINEPREFIX/drive_c/.ssh" ]; echo $?)"
sorvik_in "" "$work/quit" --password "${nb[password]}" --cmd query-server
step "USERPROFILE empty: that file is read back" \
  "$([ "$status" -eq 0 ] && ! has "first contact" "$work/err" && [ ! -e "$WINEPREFIX/drive_c/.ssh" ]; echo $?)"

# A game, compressed frames (the default). While it runs, the Linux
# socket under wine's SSH connection shows its keep-alive timer: a minute
# at most, not the system's two hours.
mkfifo "$work/game.in"
wine "$with_profile" "$profile_win" "$exe_win" -w "${nb[world]}" -p "${nb[platform]}" -u "${nb[user]}" \
  --password "${nb[password]}" <"$work/game.in" >"$work/out" 2>"$work/err" &
game_pid=$!
exec 4>"$work/game.in"
printf 'boardsize 9\nclear_board\nkomi 6.5\nplay black E5\ngenmove white\n' >&4
for _ in $(seq 1 600); do
  [ "$(grep -c '^=' "$work/out")" -ge 5 ] && break
  kill -0 "$game_pid" 2>/dev/null || break
  sleep 0.1
done
ssh_port="$(sed -n 's/.*running equal commad: ssh -p \([0-9]*\) .*/\1/p' "$work/err")"
keepalive="$(ss -tnoH state established "( dport = :$ssh_port )" 2>/dev/null |
             grep -o 'timer:(keepalive,[0-9a-z.]*' | sed 's/timer:(keepalive,//')"
printf 'quit\n' >&4
exec 4>&-
wait "$game_pid"
status=$?
# ss writes the time left as 59sec, 59.990sec, 1min, 1min30sec or 900ms.
sec_ok=1
for t in $keepalive; do
  left="$(awk '{ t = 0; s = $0
                 if (match(s, /^[0-9]+min/)) { t = 60 * substr(s, 1, RLENGTH - 3); s = substr(s, RLENGTH + 1) }
                 if (s ~ /ms$/) t += substr(s, 1, length(s) - 2) / 1000
                 else if (s ~ /sec$/) t += substr(s, 1, length(s) - 3)
                 print (t > 0 && t <= 60) ? "ok" : "no" }' <<<"$t")"
  if [ "$left" = ok ]; then sec_ok=0; else sec_ok=1; break; fi
done
step "a GNU Go game through compressed frames" \
  "$([ "$status" -eq 0 ] && [ "$(grep -c '^= ' "$work/out")" -ge 5 ] && grep -Eq '^= ([A-HJ][1-9]|PASS)$' "$work/out"; echo $?)"
echo "  keep-alive timer of the SSH connection (port ${ssh_port:-?}) while playing: ${keepalive:-none}"
step "the SSH socket's first keep-alive probe is due within a minute" "$sec_ok"

mkdir -p "$work/my configs"
printf 'maxVisits = 10\n' >"$work/my configs/gtp.cfg"
cfg_win="$(winepath -w "$work/my configs/gtp.cfg")"
sorvik "$work/quit" --password "${nb[password]}" "--kata-local-config=$cfg_win"
step "an upload from a Windows path goes up under its base name" \
  "$([ "$status" -eq 0 ] && grep -F "running equal commad" "$work/err" | grep -qF -- "--custom-config gtp.cfg" &&
     ! grep -F "running equal commad" "$work/err" | grep -qF "my configs"; echo $?)"

sorvik "$work/quit" --password "not-${nb[password]}" --cmd query-server
step "a wrong password" \
  "$([ "$status" -eq 1 ] && has "ssh: handshake failed: ssh: unable to authenticate, attempted methods [none password], no supported methods remain" "$work/err"; echo $?)"

# Password files as editors write them. cmd's `echo pw > file` leaves a
# blank before the line end, which is kept, and said.
pw_file="$work/pw.txt"
pw_win="$(winepath -w "$pw_file")"
password_file_run() {  # [the path as sorvik gets it]; the file is written before
  sorvik "$work/quit" "--password-file=${1:-$pw_win}" --cmd query-server
}
printf '\357\273\277%s\r\n' "${nb[password]}" >"$pw_file"
password_file_run
step "a password file in Notepad's UTF-8 with BOM" "$([ "$status" -eq 0 ]; echo $?)"
{ printf '\377\376'; printf '%s\r\n' "${nb[password]}" | iconv -f UTF-8 -t UTF-16LE; } >"$pw_file"
password_file_run
step "a password file as PowerShell 5.1's > and Notepad's Unicode write it (UTF-16 LE with BOM)" \
  "$([ "$status" -eq 0 ]; echo $?)"
printf '%s \r\n' "${nb[password]}" >"$pw_file"
password_file_run
step "a password file from cmd's echo pw > file: the blank is sent, and a WARNING says so" \
  "$([ "$status" -eq 1 ] && has "WARNING the password in $pw_win ends in a blank, which is sent as part of it" "$work/err" &&
     has "attempted methods [none password]" "$work/err"; echo $?)"
printf '%s\r\n' "${nb[password]}" | iconv -f UTF-8 -t UTF-16LE >"$pw_file"
password_file_run
step "a password file in UTF-16 without a byte-order mark is refused, naming the encoding" \
  "$([ "$status" -eq 1 ] && has "Cannot read the password file: $pw_win is in UTF-16 LE without a byte-order mark" "$work/err"; echo $?)"
printf '%s\n' "${nb[password]}" >"$pw_file"
password_file_run "\"$pw_win\""
step "a password file's path passed on inside its quotes is read without them, and a WARNING says so" \
  "$([ "$status" -eq 0 ] && has "WARNING the path of the password file arrived inside its double quotes (\"$pw_win\")" "$work/err"; echo $?)"

# A peer that accepts TCP and never answers the ClientHello.
mkfifo "$work/silent.port"
python3 -c '
import socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(4)
print(s.getsockname()[1], flush=True)
held = [s.accept() for _ in range(4)]
' >"$work/silent.port" </dev/null &
silent_pid=$!
read -r -t 30 silent_port <"$work/silent.port"
wine "$with_profile" "$profile_win" "$exe_win" -w "https://127.0.0.1:$silent_port/world.json" -p x -u y --password z \
  <"$work/quit" >"$work/out" 2>"$work/err"
status=$?
step "the TLS handshake limit holds against a silent peer" \
  "$([ "$status" -eq 1 ] && has "TLS handshake timeout" "$work/err"; echo $?)"
kill "$silent_pid"
wait "$silent_pid" 2>/dev/null
silent_pid=""

# A game with --reconnect-minutes whose connection the notebook drops after
# the sixth answer: the GUI's transcript is the one of the same game
# without a drop. The GUI keeps its input open until sorvik has ended.
printf '1 name\n2 version\n3 boardsize 9\n4 clear_board\n5 komi 6.5\n6 play black E5\n7 genmove white\n8 play black C3\n9 genmove white\n10 showboard\n11 quit\n' \
  >"$work/numbered"
reconnecting_game() {  # output file
  rm -f "$work/rc.in"
  mkfifo "$work/rc.in"
  wine "$with_profile" "$profile_win" "$exe_win" -w "${nb[world]}" -p "${nb[platform]}" -u "${nb[user]}" \
    --password "${nb[password]}" --reconnect-minutes 1 <"$work/rc.in" >"$1" 2>"$work/err" &
  local pid=$!
  exec 6>"$work/rc.in"
  cat "$work/numbered" >&6
  wait "$pid"
  status=$?
  exec 6>&-
}
reconnecting_game "$work/undropped"
undropped_status=$status
echo "drop-after 6" >&"${NB[1]}"
read -r -t 30 ack <&"${NB[0]}"
reconnecting_game "$work/out"
if ! cmp -s "$work/out" "$work/undropped"; then
  echo "  without the drop (status $undropped_status, notebook said ${ack:-nothing}):"
  diff "$work/undropped" "$work/out" | head -n 20 | sed 's/^/    /'
fi
step "a dropped game goes on after reconnecting, its transcript the one without the drop" \
  "$([ "$undropped_status" -eq 0 ] && [ "$status" -eq 0 ] && [ "${ack:-}" = dropping ] &&
     has "=10 " "$work/out" && cmp -s "$work/out" "$work/undropped" &&
     has "lost (closed without the engine's exit); reconnecting for up to 1 minute" "$work/err"; echo $?)"

wine "$trust" remove "$ca_win" && ca_added=false
sorvik "$work/quit" --password "${nb[password]}" --cmd query-server
step "the CA removed from the Root store is refused again" \
  "$([ "$status" -ne 0 ] && has "certificate" "$work/err"; echo $?)"

echo "end-to-end steps: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
