#!/usr/bin/env bash
# notice_check.sh SOURCE_FOLDER PREFIX PROGRAM
#
# The third-party notices that packaging/third-party-notice.sh writes for
# the .deb and the zip, from the versions.txt of PREFIX (the prefix
# scripts/linux-deps.sh built; the zip's libraries are the same source
# packages):
# - name every library compiled in, at its version, JSON for Modern C++
#   included, and no brotli or zstd, which PROGRAM does not hold either;
# - carry the full text of every licence whose terms ask for it, and the
#   zip's no pointer to /usr/share/common-licenses, which Windows lacks;
# - give apt-get source lines that resolve in the Debian sources, libssh's
#   in the newer suites it is taken from (skipped, ending with 77, when no
#   source index is at hand).
set -uo pipefail
src="$1"
prefix="$2"
program="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAILED: $*"; status=1; }

# Brotli and zstd left curl's build: nothing of them is linked in.
if grep -qaE 'BrotliDecoderCreateInstance|ZSTD_createDStream|brotli/%u' "$program"; then
  fail "$program holds brotli or zstd"
fi

contains() {  # notice, file: the file's whole text is in the notice
  python3 - "$1" "$2" <<'PY'
import sys
sys.exit(0 if open(sys.argv[2], "rb").read().strip() in open(sys.argv[1], "rb").read() else 1)
PY
}
declare -A keys=([linux]="openssl curl libssh zlib libidn2 libunistring nlohmann-json3 gcc-12"
                 [windows]="openssl libssh curl nlohmann-json3 zlib")
declare -A texts=([linux]="Apache-2.0 LGPL-2.1 LGPL-3 GPL-3 GPL-2" [windows]="Apache-2.0 LGPL-2.1")
for system in linux windows; do
  notice="$work/$system.txt"
  if ! bash "$src/packaging/third-party-notice.sh" "$system" "$prefix/versions.txt" 1.0 >"$notice" 2>"$work/err"; then
    fail "$system: the notice script failed: $(cat "$work/err")"
    continue
  fi
  for key in ${keys[$system]}; do
    version="$(sed -n "s/^$key //p" "$prefix/versions.txt")"
    grep -qF "apt-get source $key=$version" "$notice" || fail "$system: no apt-get source line for $key $version"
  done
  grep -q '^JSON for Modern C++ ' "$notice" || fail "$system: JSON for Modern C++ is not named"
  if grep -qiE '^(brotli|zstandard) ' "$notice"; then fail "$system: the notice names brotli or zstd"; fi
  for t in ${texts[$system]}; do
    contains "$notice" "/usr/share/common-licenses/$t" || fail "$system: the full text of $t is not in the notice"
  done
  if [ "$system" = windows ] && grep -q /usr/share/common-licenses "$notice"; then
    fail "windows: the notice points to /usr/share/common-licenses: $(grep -m1 /usr/share/common-licenses "$notice")"
  fi
done

# The apt-get source lines resolve in the private source indexes of the
# cache the prefix lies in: this machine's suites, and for libssh the
# newer suites its 0.12 comes from.
cache="$(cd "$prefix/../.." && pwd)"
if [ ! -d "$cache/apt/lists" ]; then
  echo "SKIPPED (sources): no source index at $cache/apt"
  [ "$status" -eq 0 ] && exit 77
  exit "$status"
fi
resolves() {  # apt folder, package=version
  [ -d "$1/lists" ] || return 1
  apt-get -o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$1/parts" \
    -o "Dir::State::Lists=$1/lists" -o "Dir::Cache=$1/cache" -o "Debug::NoLocking=1" \
    -qq --print-uris source "$2" 2>/dev/null | grep -q '\.dsc'
}
for line in $(cat "$work"/linux.txt "$work"/windows.txt | sed -n 's/^  apt-get source //p' | sort -u); do
  index="$cache/apt"
  case "$line" in libssh=*) index="$cache/apt-libssh" ;; esac
  resolves "$index" "$line" || fail "apt-get source $line does not resolve in the Debian sources ($index)"
done
[ "$status" -eq 0 ] && echo "the notices name every library, carry every licence text, and their sources resolve"
exit "$status"
