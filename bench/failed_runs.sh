# Sourced by the benches: failed_runs RESULTS WORK SECRET prints the runs
# of RESULTS (one line a run) that did not end with ok=1, and the last
# lines of each client's standard error in WORK (SECRET masked), and
# returns 1 when there were any.
failed_runs() {
  local results="$1" work="$2" secret="$3" failed f
  failed="$(awk '$0 !~ / ok=1 / {n++} END {print n + 0}' "$results")"
  [ "$failed" -gt 0 ] || return 0
  echo "$failed run(s) failed:"
  grep -v ' ok=1 ' "$results" | sed 's/^/  /'
  for f in "$work"/*.stderr; do
    [ -s "$f" ] || continue
    echo "--- last lines of ${f#"$work"/} ---"
    tail -n 5 "$f" | sed "s/$secret/***/g"
  done
  return 1
}
