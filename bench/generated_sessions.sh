#!/usr/bin/env bash
# Many more generated GUI sessions than the tests play: each a seeded
# session written from the command table, played through sorvik twice
# against the stand-in notebook and GNU Go (as it is, and with its
# connection dropped where the seed says), the two transcripts and final
# positions compared. Prints the sessions played, the seeds that failed
# (each reruns alone with SORVIK_SESSIONS=1 SORVIK_SESSION_SEED=seed) and
# the time a session took beside the tests' own run of 10.
#
#   bash bench/generated_sessions.sh [SESSIONS [FIRST_SEED]]   (default 200, a seed from the clock)
#   BUILD_DIR=build (its main_test), THREADS=4
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$repo/build}"
sessions="${1:-200}"
first="${2:-$(date +%s)}"
threads="${THREADS:-4}"
test="$build/tests/main/main_test"
[ -x "$test" ] || { echo "generated_sessions.sh: build $test first (cmake --build $build --target main_test sorvik)" >&2; exit 1; }
log="$(mktemp)"
trap 'rm -f "$log"' EXIT

run() {  # sessions first-seed: prints the seconds it took
  local start end
  start=$(date +%s.%N)
  SORVIK_SESSIONS="$1" SORVIK_SESSION_SEED="$2" SORVIK_SESSION_THREADS="$threads" \
    "$test" --gtest_filter='GeneratedSessions.*' >>"$log" 2>&1 || true
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }' 
}

anchor=$(run 10 1)
: >"$log"
took=$(run "$sessions" "$first")
failed=$(grep -o 'again: SORVIK_SESSIONS=1 SORVIK_SESSION_SEED=[0-9]*' "$log" | sed 's/.*=//' | sort -un | tr '\n' ' ' || true)
per=$(awk -v t="$took" -v n="$sessions" 'BEGIN { printf "%.3f", t / n }')
per_anchor=$(awk -v t="$anchor" 'BEGIN { printf "%.3f", t / 10 }')
ratio=$(awk -v a="$per" -v b="$per_anchor" 'BEGIN { printf "%.2f", a / b }')
echo "sessions played:        $sessions (seeds $first to $((first + sessions - 1)), $threads at a time)"
echo "seeds that failed:      ${failed:-none}"
echo "seconds per session:    $per (the tests' 10 from seed 1: $per_anchor; ratio $ratio)"
[ -z "$failed" ]
