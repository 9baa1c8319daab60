#!/usr/bin/env bash
# library_current.sh PREFIX SOURCE_PACKAGE BINARY...
#
# The library of SOURCE_PACKAGE linked into the lean program (its source
# version in the versions.txt of PREFIX, the prefix scripts/linux-deps.sh
# built) is not older than the newest version of that source package the
# Debian sources of this machine serve, nor than the source of Debian's
# candidate of any BINARY package built from it (security updates
# included). Ends with 77 (skipped) and the reason when the sources cannot
# be asked.
set -uo pipefail
prefix="$1"
package="$2"
shift 2
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

built="$(sed -n "s/^$package //p" "$prefix/versions.txt" 2>/dev/null)"
[ -n "$built" ] || fail "$prefix/versions.txt names no $package"

# Debian's candidates of the binary packages, by their source version.
for bin in "$@"; do
  cand="$(apt-cache policy "$bin" 2>/dev/null | sed -n 's/^ *Candidate: //p')"
  [ -n "$cand" ] && [ "$cand" != "(none)" ] || continue
  src="$(apt-cache show "$bin=$cand" 2>/dev/null | sed -n 's/^Source: [^ ]* (\(.*\))$/\1/p' | head -n1)"
  src="${src:-$cand}"
  if dpkg --compare-versions "$built" lt "$src"; then
    fail "the program links $package $built, but Debian's candidate $bin $cand is of source $src: rebuild the libraries (scripts/linux-deps.sh)"
  fi
done

# The private apt set-up of the cache the prefix lies in.
apt_dir="$(cd "$prefix/../.." && pwd)/apt"
[ -d "$apt_dir/lists" ] || skip "no source index at $apt_dir (the prefix was not made by scripts/linux-deps.sh)"
opts=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/parts"
      -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o "Debug::NoLocking=1")
listed="$(apt-cache "${opts[@]}" showsrc "$package" 2>/dev/null | sed -n 's/^Version: //p' | sort -u | sort -r -V)"
[ -n "$listed" ] || skip "the source index at $apt_dir lists no $package"
command -v curl >/dev/null || skip "no curl to ask the mirror with"

# A version counts as served when every file of it can be fetched.
for v in $listed; do
  dpkg --compare-versions "$v" gt "$built" || break
  uris="$(apt-get "${opts[@]}" -qq --print-uris source "$package=$v" 2>/dev/null | sed -n "s/^'\([^']*\)'.*/\1/p")"
  [ -n "$uris" ] || continue
  all=1
  for u in $uris; do
    code="$(curl -s -o /dev/null -I --max-time 20 -w '%{http_code}' "$u")" || skip "cannot reach the Debian mirror ($u)"
    [ "$code" = 200 ] || { all=0; echo "$package $v: $u answers $code"; break; }
  done
  [ "$all" -eq 0 ] || fail "the program links $package $built, but the Debian sources serve $v: rebuild the libraries (scripts/linux-deps.sh)"
done
echo "the program links $package $built, the newest the Debian sources serve here"
exit 0
