#!/usr/bin/env bash
# revision.sh [SOURCE_FOLDER]
#
# Prints "REVISION COMMIT TIME" for the source in SOURCE_FOLDER (default:
# the one this script is in): the Debian revision of its packages, the
# number of commits up to the one it was made from, so that a package of
# a later commit of main replaces an earlier one on apt install; the
# commit; and the commit's time (seconds since 1970), the packages' date.
# A git work tree answers from its history; the source tarball, which has
# none, from packaging/release-info, written when the tarball was made.
set -euo pipefail
src="$(cd "${1:-$(dirname "$0")/..}" && pwd)"
top="$(git -C "$src" rev-parse --show-toplevel 2>/dev/null || true)"
if [ -n "$top" ] && [ "$(cd "$top" && pwd -P)" = "$(cd "$src" && pwd -P)" ]; then
  echo "$(git -C "$src" rev-list --count HEAD) $(git -C "$src" rev-parse HEAD) $(git -C "$src" log -1 --format=%ct HEAD)"
  exit 0
fi
info="$src/packaging/release-info"
if [ -f "$info" ]; then
  revision="$(sed -n 's/^revision=\([0-9][0-9]*\)$/\1/p' "$info")"
  commit="$(sed -n 's/^commit=\([0-9a-f]\{40\}\)$/\1/p' "$info")"
  time="$(sed -n 's/^time=\([0-9][0-9]*\)$/\1/p' "$info")"
  if [ -n "$revision" ] && [ -n "$commit" ] && [ -n "$time" ]; then
    echo "$revision $commit $time"
    exit 0
  fi
  echo "revision.sh: $info does not hold revision=, commit= and time= lines" >&2
  exit 1
fi
echo "revision.sh: $src is neither a git work tree nor an unpacked source tarball (no packaging/release-info)" >&2
exit 1
