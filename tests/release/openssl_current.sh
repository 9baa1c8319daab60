#!/usr/bin/env bash
# openssl_current.sh PROGRAM PREFIX
#
# The OpenSSL linked into PROGRAM (the prefix scripts/linux-deps.sh built,
# PREFIX) is not older than the newest openssl source package the Debian
# sources of this machine serve. Ends with 77 (skipped) and the reason
# when they cannot be asked.
set -uo pipefail
program="$1"
prefix="$2"
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

built="$(sed -n 's/^openssl //p' "$prefix/versions.txt" 2>/dev/null)"
[ -n "$built" ] || fail "$prefix/versions.txt names no openssl"
upstream="${built%%-*}"
grep -qaF "OpenSSL $upstream " "$program" || fail "$program does not hold OpenSSL $upstream, the version of $prefix"

# The private apt set-up of the cache the prefix lies in.
apt_dir="$(cd "$prefix/../.." && pwd)/apt"
[ -d "$apt_dir/lists" ] || skip "no source index at $apt_dir (the prefix was not made by scripts/linux-deps.sh)"
opts=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/parts"
      -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o "Debug::NoLocking=1")
listed="$(apt-cache "${opts[@]}" showsrc openssl 2>/dev/null | sed -n 's/^Version: //p' | sort -u | sort -r -V)"
[ -n "$listed" ] || skip "the source index at $apt_dir lists no openssl"
command -v curl >/dev/null || skip "no curl to ask the mirror with"

# A version counts as served when every file of it can be fetched.
served=""
for v in $listed; do
  dpkg --compare-versions "$v" gt "$built" || break
  uris="$(apt-get "${opts[@]}" -qq --print-uris source "openssl=$v" 2>/dev/null | sed -n "s/^'\([^']*\)'.*/\1/p")"
  [ -n "$uris" ] || continue
  all=1
  for u in $uris; do
    code="$(curl -s -o /dev/null -I --max-time 20 -w '%{http_code}' "$u")" || skip "cannot reach the Debian mirror ($u)"
    [ "$code" = 200 ] || { all=0; echo "openssl $v: $u answers $code"; break; }
  done
  if [ "$all" -eq 1 ]; then served="$v"; break; fi
done
if [ -n "$served" ]; then
  fail "the program links OpenSSL $built, but the Debian sources serve $served: rebuild the libraries (scripts/linux-deps.sh)"
fi
echo "the program links OpenSSL $built, the newest the Debian sources serve here"
binary="$(apt-cache policy libssl3 2>/dev/null | sed -n 's/^ *Candidate: //p')"
if [ -n "$binary" ] && [ "$binary" != "(none)" ] && dpkg --compare-versions "$binary" gt "$built"; then
  echo "NOTE: Debian serves libssl3 $binary as a binary package, whose source this mirror does not serve"
fi
exit 0
