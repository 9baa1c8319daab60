#!/usr/bin/env bash
# System calls and context switches of sorvik per GTP round trip, counts
# that the machine's load does not change: sorvik against the stand-in
# notebook's built-in echo engine, N short round trips one after the
# other, each sent once the answer before it came. Each figure is the
# difference between a run of FEW and one of MANY round trips, divided by
# the difference, so start-up and login drop out. Also prints the same
# for a second sorvik (BEFORE), for a before/after in one run.
#
#   bash bench/round_trip_counts.sh [SORVIK [BEFORE]]   (default: build-rel/src/main/sorvik)
#   FEW=200 MANY=3200 (round trips)
# Needs strace, GNU time and perf (CPU: its task-clock, threads included);
# the stand-in from BUILD_DIR (default build). Counts include the tracers'
# own process start, which the difference drops.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$repo/build}"
few="${FEW:-200}" many="${MANY:-3200}"
sorvik="${1:-$repo/build-rel/src/main/sorvik}"
before="${2:-}"
for tool in strace /usr/bin/time perf python3; do
  command -v "$tool" >/dev/null || { echo "round_trip_counts.sh: $tool is not installed" >&2; exit 1; }
done
# Nothing to measure is an error, not a line of zeros.
for program in "$sorvik" ${before:+"$before"} "$build/tests/fixtures/notebook/sorvik-notebook"; do
  [ -x "$program" ] || { echo "round_trip_counts.sh: no program $program to measure (build it first)" >&2; exit 1; }
done
source "$repo/scripts/stand_in.sh"
work="$(mktemp -d)"
stand_in_pid=""
cleanup() {
  if [ -n "$stand_in_pid" ]; then exec 3>&-; wait "$stand_in_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
# An empty engine: the built-in echo engine.
stand_in_start 3 "$work/nb.out" "$work/nb.err" "$build/tests/fixtures/notebook/sorvik-notebook" --echo-engine
v() { stand_in_value "$work/nb.out" "$1"; }
mkdir -m 700 "$work/home"
export HOME="$work/home" SSL_CERT_FILE="$(v ca)"
cat >"$work/gui.py" <<'PY'
import subprocess, sys
n = int(sys.argv[1])
p = subprocess.Popen(sys.argv[2:], stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
def answer():
    got = b""
    while not got.endswith(b"\n\n"):
        c = p.stdout.read(4096)
        if not c: sys.exit("sorvik ended early")
        got += c
for i in range(n):
    p.stdin.write(b"name\n"); answer()
p.stdin.write(b"quit\n"); answer(); p.stdin.close(); p.wait()
sys.exit(p.returncode)
PY

measure() {  # SORVIK N: prints "syscalls voluntary involuntary cpu-ms"
  local args=("$1" -w "$(v world)" -p "$(v platform)" -u "$(v user)" --password "$(v password)" --no-compress)
  rm -f "$work/strace" "$work/time" "$work/perf"
  python3 "$work/gui.py" "$2" strace -f -c -o "$work/strace" "${args[@]}" 2>"$work/run.err" ||
    { echo "round_trip_counts.sh: $1 did not play $2 round trips under strace: $(tail -n 3 "$work/run.err")" >&2; return 1; }
  local calls
  calls="$(awk '$NF == "total" { print $(NF-2) }' "$work/strace")"
  python3 "$work/gui.py" "$2" /usr/bin/time -o "$work/time" -f "%w %c" \
    perf stat -x, -e task-clock -o "$work/perf" "${args[@]}" 2>"$work/run.err" ||
    { echo "round_trip_counts.sh: $1 did not play $2 round trips under perf: $(tail -n 3 "$work/run.err")" >&2; return 1; }
  local figures
  figures="$calls $(cat "$work/time") $(awk -F, '$3 == "task-clock" { print $1 }' "$work/perf")"
  [[ "$figures" =~ ^[0-9]+\ [0-9]+\ [0-9]+\ [0-9.]+$ ]] ||
    { echo "round_trip_counts.sh: no figures from $1 (got \"$figures\")" >&2; return 1; }
  echo "$figures"
}
report() {  # NAME SORVIK
  local a b m
  m="$(measure "$2" "$few")" || exit 1
  read -r -a a <<<"$m"
  m="$(measure "$2" "$many")" || exit 1
  read -r -a b <<<"$m"
  awk -v n="$((many - few))" -v name="$1" -v s1="${a[0]}" -v s2="${b[0]}" -v w1="${a[1]}" -v w2="${b[1]}" \
      -v c1="${a[2]}" -v c2="${b[2]}" -v u1="${a[3]}" -v u2="${b[3]}" \
      'BEGIN { printf "%-8s per round trip: %.2f system calls, %.2f voluntary and %.2f involuntary context switches, %.1f us CPU\n",
               name, (s2 - s1) / n, (w2 - w1) / n, (c2 - c1) / n, 1e3 * (u2 - u1) / n }'
}
echo "sorvik round trips against the stand-in's echo engine: ($many - $few) round trips"
[ -z "$before" ] || report before "$before"
report sorvik "$sorvik"
