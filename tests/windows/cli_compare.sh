#!/usr/bin/env bash
# cli_compare.sh SORVIK.EXE LINUX-SORVIK
#
# The Windows build must behave byte for byte like the Linux one on the
# command line: for each case below, standard output, standard error and
# the exit status of sorvik.exe under wine are compared with those of the
# Linux binary started under the .exe's DOS path as its first word (the
# name the help shows). The log lines' date and time, and the milliseconds
# curl counts before a refused connect, are masked. Nothing leaves this
# machine: the world document, when one is fetched, is on a closed port of
# 127.0.0.1.
set -uo pipefail
exe="$1"
linux="$2"
for tool in wine winepath; do
  command -v "$tool" >/dev/null || { echo "FAILED: $tool is not installed" >&2; exit 1; }
done
[ -x "$linux" ] || { echo "FAILED: no Linux binary at $linux" >&2; exit 1; }
[ -f "$exe" ] || { echo "FAILED: no sorvik.exe at $exe" >&2; exit 1; }
dos="$(winepath -w "$exe")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export LC_ALL=C.UTF-8

closed="https://127.0.0.1:1/world.json"
cases=(
  # help, both styles
  "--help" "-h" "/?" "/help" "/h" "--help -p x" "-p x /?"
  # every parser message
  "" "-p colab" "-p colab -u me" "--bogus" "-x" "/bogus" "/bogus:1" "-pq" "--no-compress=yes" "/no-compress:yes"
  "-p" "--password" "-u --password" "-p -- -u me" "-u /p" "--refresh-interval=abc" "--refresh-interval abc"
  "/transmit-move-num:1x" "--transmit-move-num=99999999999999999999" "--cmd" "--world"
  # UTF-8, quoted, blank and backslashed words, reaching the log
  "-w $closed -p colab -u jöueur --password x"
  "-w $closed -p 棋盤 -u 'say \"hi\"' --password x"
  "-w $closed -p 'two words' -u 'back\\slash\\' --password x"
  "-w $closed -p '' -u 'tab	here' --password 'p\"q'"
  "--refresh-interval=é" "--é" "/ü:1"
  # words after --
  "-w $closed -p colab -u me --password x -- --help"
  "-w $closed -p colab -u me --password x -- 'a b' \"c\\\"d\" é"
  "-w $closed -p colab -u me --password x extra words"
  "-w $closed -p colab -u me --password x -- -- /x"
)

mask() { sed -E -e 's#^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} #DATE #' -e 's/after [0-9]+ ms/after N ms/' "$1"; }

passed=0
failed=0
for c in "${cases[@]}"; do
  eval "args=($c)"
  wine "$exe" "${args[@]}" </dev/null >"$work/w.out" 2>"$work/w.err"
  ws=$?
  (exec -a "$dos" "$linux" "${args[@]}") </dev/null >"$work/l.out" 2>"$work/l.err"
  ls=$?
  if [ "$ws" = "$ls" ] && cmp -s "$work/w.out" "$work/l.out" &&
     cmp -s <(mask "$work/w.err") <(mask "$work/l.err"); then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "DIFFERENT: sorvik $c (status: windows $ws, linux $ls)"
    diff <(cat "$work/l.out") <(cat "$work/w.out") | sed 's/^/  stdout /' | head -n 20
    diff <(mask "$work/l.err") <(mask "$work/w.err") | sed 's/^/  stderr /' | head -n 20
  fi
done
echo "command-line cases: $passed the same, $failed different"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
