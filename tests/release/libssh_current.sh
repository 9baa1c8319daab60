#!/usr/bin/env bash
# libssh_current.sh PROGRAM PREFIX BUILD_DIR
#
# The libssh linked into PROGRAM (the prefix scripts/linux-deps.sh built,
# PREFIX) is a 0.12 and not older than the newest libssh 0.12 that
# Debian's newer suites serve; no program under BUILD_DIR (tests and the
# SSH stand-in included) links a shared libssh, Debian 12's 0.10. Ends
# with 77 (skipped) and the reason when the sources cannot be asked.
set -uo pipefail
program="$1"
prefix="$2"
build="$3"
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

built="$(sed -n 's/^libssh //p' "$prefix/versions.txt" 2>/dev/null)"
[ -n "$built" ] || fail "$prefix/versions.txt names no libssh"
case "$built" in 0.12.*) ;; *) fail "$prefix holds libssh $built, not a 0.12" ;; esac
upstream="${built%%-*}"
grep -qaF "SSH-2.0-libssh_$upstream" "$program" || fail "$program does not hold libssh $upstream, the version of $prefix"

# Nothing links a shared libssh.
linked=""
while IFS= read -r f; do
  if readelf -d "$f" 2>/dev/null | grep -q 'NEEDED.*\[libssh\.so'; then linked+=" $f"; fi
done < <(find "$build" -type f -perm -u+x -not -name '*.so*' -not -path '*/CMakeFiles/*' 2>/dev/null)
[ -z "$linked" ] || fail "these programs link a shared libssh:$linked"

# The private apt set-up for libssh of the cache the prefix lies in.
apt_dir="$(cd "$prefix/../.." && pwd)/apt-libssh"
[ -d "$apt_dir/lists" ] || skip "no libssh source index at $apt_dir (the prefix was not made by scripts/linux-deps.sh)"
opts=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/parts"
      -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o "Debug::NoLocking=1")
listed="$(apt-cache "${opts[@]}" showsrc libssh 2>/dev/null | sed -n 's/^Version: //p' | grep '^0\.12\.' | sort -u | sort -r -V)"
[ -n "$listed" ] || skip "the source index at $apt_dir lists no libssh 0.12"
command -v curl >/dev/null || skip "no curl to ask the mirror with"

# A version counts as served when every file of it can be fetched.
served=""
for v in $listed; do
  dpkg --compare-versions "$v" gt "$built" || break
  uris="$(apt-get "${opts[@]}" -qq --print-uris source "libssh=$v" 2>/dev/null | sed -n "s/^'\([^']*\)'.*/\1/p")"
  [ -n "$uris" ] || continue
  all=1
  for u in $uris; do
    code="$(curl -s -o /dev/null -I --max-time 20 -w '%{http_code}' "$u")" || skip "cannot reach the Debian mirror ($u)"
    [ "$code" = 200 ] || { all=0; echo "libssh $v: $u answers $code"; break; }
  done
  if [ "$all" -eq 1 ]; then served="$v"; break; fi
done
if [ -n "$served" ]; then
  fail "the program links libssh $built, but Debian's newer suites serve $served: rebuild the libraries (scripts/linux-deps.sh)"
fi
echo "the program links libssh $built, the newest 0.12 Debian's newer suites serve here; no program links a shared libssh"
exit 0
