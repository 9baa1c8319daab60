#!/usr/bin/env bash
# revision_test.sh SOURCE_FOLDER
#
# packaging/revision.sh, the .deb's revision: in a git work tree the
# number of commits up to HEAD; in an unpacked source tarball (no git) the
# packaging/release-info it carries, and a refusal when that file is
# damaged or missing, never a made-up revision; a tarball unpacked inside
# another git work tree still reads its own file.
set -uo pipefail
src="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAILED: $*"; status=1; }

if [ -n "$(git -C "$src" rev-parse --show-toplevel 2>/dev/null)" ]; then
  want="$(git -C "$src" rev-list --count HEAD) $(git -C "$src" rev-parse HEAD) $(git -C "$src" log -1 --format=%ct)"
  got="$(bash "$src/packaging/revision.sh" "$src")" || fail "no revision in the work tree"
  [ "$got" = "$want" ] || fail "work tree: got '$got', want '$want'"
fi

tarball() {  # folder, release-info text (empty: none)
  mkdir -p "$1/packaging"
  cp "$src/packaging/revision.sh" "$1/packaging/"
  if [ -n "$2" ]; then printf '%s' "$2" >"$1/packaging/release-info"; fi
}
commit=0123456789abcdef0123456789abcdef01234567
good="revision=212
commit=$commit
time=1797888524
"
tarball "$work/plain" "$good"
got="$(bash "$work/plain/packaging/revision.sh")" || fail "tarball: refused a good release-info"
[ "$got" = "212 $commit 1797888524" ] || fail "tarball: got '$got'"

# Inside another work tree: the tarball's own file, not the outer history.
git -C "$work" init -q outer
tarball "$work/outer/sorvik-1.3.3" "$good"
got="$(bash "$work/outer/sorvik-1.3.3/packaging/revision.sh")" || fail "nested tarball: refused"
[ "$got" = "212 $commit 1797888524" ] || fail "nested tarball: got '$got'"

for bad in "" "revision=12a
commit=$commit
time=1
" "revision=3
time=1
"; do
  rm -rf "$work/bad"
  tarball "$work/bad" "$bad"
  if got="$(bash "$work/bad/packaging/revision.sh" 2>/dev/null)"; then
    fail "a missing or damaged release-info gave '$got'"
  fi
done
[ "$status" -eq 0 ] && echo "the revision comes from the history or from the tarball's release-info, else none"
exit "$status"
