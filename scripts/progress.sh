# Progress lines and the job count shared by the build and package
# scripts; sourced after `progress_name` is set to the script's name.

say() { echo "$progress_name: $*" >&2; }
timed() {  # name, command...
  local name="$1" start=$SECONDS
  shift
  say "$name ..."
  "$@"
  say "$name done in $((SECONDS - start)) s"
}
# More than 8 jobs buys little for these builds and costs memory.
jobs="$(nproc 2>/dev/null || echo 2)"
if [ "$jobs" -gt 8 ]; then jobs=8; fi
