#!/usr/bin/env bash
# GTP round trips through the sorvik program with and without
# --reconnect-minutes, against the stand-in notebook (GNU Go behind
# run-katago) on 127.0.0.1, in alternating runs; prints each run's p50 and
# p99, then the median of the runs' p50 per kind and their ratio (the goal:
# the option on within 5 % of off).
#
#   bash bench/reconnect_rtt.sh [BUILD_DIR [RUNS]]     (default: build 8)
#   ORDER="on off" bash bench/reconnect_rtt.sh          the option on first in each pair
set -uo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
b="${1:-$repo/build}"
runs="${2:-8}"
for p in "$b/tests/fixtures/notebook/sorvik-notebook" "$b/bench/vs_openssh_driver" "$b/src/main/sorvik"; do
  [ -x "$p" ] || { echo "missing $p (build the tests and benchmarks first)" >&2; exit 1; }
done
work="$(mktemp -d)"
nb=""
cleanup() {
  exec 3>&- 2>/dev/null
  if [ -n "$nb" ]; then wait "$nb" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkfifo "$work/nb.in"
"$b/tests/fixtures/notebook/sorvik-notebook" /usr/games/gnugo --mode gtp <"$work/nb.in" >"$work/nb.out" 2>/dev/null &
nb=$!
exec 3>"$work/nb.in"
for _ in $(seq 1 100); do grep -q '^ready$' "$work/nb.out" && break; sleep 0.1; done
get() { sed -n "s/^$1=//p" "$work/nb.out"; }
export SSL_CERT_FILE="$(get ca)" HOME="$work"
args=(-w "$(get world)" -p "$(get platform)" -u "$(get user)" --password "$(get password)")
: >"$work/p50"
for _ in $(seq 1 "$runs"); do
  for mode in ${ORDER:-off on}; do
    extra=()
    [ "$mode" = on ] && extra=(--reconnect-minutes 1)
    line="$("$b/bench/vs_openssh_driver" rtt --count 2000 --warmup 200 -- "$b/src/main/sorvik" "${args[@]}" "${extra[@]}")"
    p50="$(tr ' ' '\n' <<<"$line" | sed -n 's/^p50_us=//p')"
    p99="$(tr ' ' '\n' <<<"$line" | sed -n 's/^p99_us=//p')"
    cpu="$(tr ' ' '\n' <<<"$line" | sed -n 's/^cpu_us_rt=//p')"
    echo "$mode p50 ${p50:-?} us  p99 ${p99:-?} us  client CPU ${cpu:-?} us per round trip"
    echo "$mode ${p50:-0}" >>"$work/p50"
  done
done
python3 - "$work/p50" <<'PY'
import statistics, sys
v = {"off": [], "on": []}
for line in open(sys.argv[1]):
    kind, p50 = line.split()
    v[kind].append(float(p50))
off, on = statistics.median(v["off"]), statistics.median(v["on"])
print("median of the runs' p50: off %.1f us, on %.1f us, ratio %.3f (goal: at most 1.05)" % (off, on, on / off))
PY
