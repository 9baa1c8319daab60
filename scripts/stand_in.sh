# Sourced by the scripts that start a stand-in server (the notebook, the
# bench's document server): the server runs until its standard input
# closes, and says "key=value" lines, then "ready", on its standard output.
#
#   stand_in_start FD OUT ERR COMMAND...
#       starts COMMAND in the background with its input held open on file
#       descriptor FD (close FD to stop it: `exec FD>&-`, then wait for
#       $stand_in_pid), its error output in ERR, and its output in OUT;
#       returns once it said "ready", or fails with its error output when
#       it ended first or said nothing for 60 s. Sets stand_in_pid.
#   stand_in_value OUT KEY
#       prints the value of the line KEY=... of OUT.
stand_in_start() {
  local fd="$1" out="$2" err="$3"
  shift 3
  rm -f "$out.in" "$out.pipe"
  mkfifo "$out.in" "$out.pipe"
  : >"$out"
  "$@" <"$out.in" >"$out.pipe" 2>"$err" &
  stand_in_pid=$!
  eval "exec $fd>\"\$out.in\""
  local said line
  exec {said}<"$out.pipe"
  rm -f "$out.in" "$out.pipe"
  while IFS= read -r -t 60 -u "$said" line; do
    printf '%s\n' "$line" >>"$out"
    if [ "$line" = ready ]; then
      # Whatever it says later goes to OUT too; this copy ends with it,
      # and holds no copy of its input.
      eval "cat <&\"\$said\" >>\"\$out\" 2>/dev/null $fd>&- &"
      exec {said}<&-
      return 0
    fi
  done
  exec {said}<&-
  echo "the stand-in $1 did not start:" >&2
  cat "$err" >&2
  return 1
}

stand_in_value() { sed -n "s/^$2=//p" "$1"; }
