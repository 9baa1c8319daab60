#!/usr/bin/env bash
# The main job, tried as a new user would: installs what is missing, builds
# sorvik, starts a stand-in for the rented notebook on this machine (HTTPS
# discovery documents and an SSH server running GNU Go behind run-katago,
# with compressed output), then runs the real sorvik against it the way a
# Go GUI does and plays a short game over GTP, printing the conversation.
#
#   bash scripts/run.sh                 the scripted game
#   bash scripts/run.sh --interactive   type GTP commands yourself ("quit" ends)
#
# Everything it starts stops when it ends. sorvik's own log lines (standard
# error) are printed after the game.
set -euo pipefail
cd "$(dirname "$0")/.."

interactive=false
case "${1:-}" in
  --interactive|-i) interactive=true ;;
  "") ;;
  *) echo "usage: bash scripts/run.sh [--interactive]" >&2; exit 2 ;;
esac

bash scripts/deps.sh
build="${BUILD_DIR:-build}"
# The sorvik program linked as scripts/test.sh links it.
deps_log="$(mktemp)"
if ! lean="$(bash scripts/linux-deps.sh 2>"$deps_log")"; then
  cat "$deps_log" >&2
  rm -f "$deps_log"
  exit 1
fi
rm -f "$deps_log"
cmake -S . -B "$build" -DSORVIK_LEAN_DEPS="$lean" >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target sorvik sorvik-notebook >/dev/null

work="$(mktemp -d)"
stand_in_pid=""
cleanup() {
  if [ -n "$stand_in_pid" ]; then
    exec 3>&- 2>/dev/null || true
    wait "$stand_in_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The notebook serves until its input closes: fd 3 holds it open.
source scripts/stand_in.sh
stand_in_start 3 "$work/notebook.out" "$work/notebook.err" "$build/tests/fixtures/notebook/sorvik-notebook"
get() { stand_in_value "$work/notebook.out" "$1"; }
world="$(get world)"; ca="$(get ca)"; platform="$(get platform)"; user="$(get user)"; password="$(get password)"

# The stand-in's certificate authority is trusted for this run only, and a
# throw-away home keeps its host key out of your own known_hosts.
mkdir -p "$work/home"
export SSL_CERT_FILE="$ca" HOME="$work/home"
sorvik=("$build/src/main/sorvik" -w "$world" -p "$platform" -u "$user" --password "$password")

echo "stand-in notebook: world document at $world, platform $platform, user $user"
if $interactive; then
  echo "type GTP commands (for example: boardsize 9, genmove black, showboard); quit ends"
  "${sorvik[@]}"
  exit $?
fi

# The engine chooses every move, for both colours, so each one is legal
# whatever it answered before (a fixed move may be one it already played).
commands=("name" "version" "boardsize 9" "clear_board" "komi 6.5" "genmove black" "genmove white"
          "genmove black" "genmove white" "showboard" "quit")
coproc SORVIK { "${sorvik[@]}" 2>"$work/sorvik.err"; }
for cmd in "${commands[@]}"; do
  printf '%s\n' "$cmd" >&"${SORVIK[1]}"
  echo ">> $cmd"
  # A GTP answer ends with an empty line.
  while IFS= read -r line <&"${SORVIK[0]}"; do
    [ -z "$line" ] && break
    echo "$line"
  done
done
status=0
wait "$SORVIK_PID" || status=$?
echo
echo "sorvik exited with status $status; its log (standard error):"
sed "s/$password/***/g" "$work/sorvik.err"
exit $status
