#!/usr/bin/env bash
# Makes the release packages, with the world URL players get by default:
#
#   bash scripts/package.sh --deb [--world URL]   the Linux .deb (no Windows toolchain needed)
#   bash scripts/package.sh --zip [--world URL]   the Windows zip (MinGW-w64, via scripts/build-windows.sh)
#   bash scripts/package.sh --all [--world URL]   both
#
# URL (or SORVIK_DEFAULT_WORLD) is the HTTPS address of the world document
# built into the program, used when a player gives no -w; without one the
# program asks for -w. The packages land in dist/ (OUT_DIR), beside
# sorvik-<version>-source.tar.gz (the source the LGPL notice points to) and
# SHA256SUMS. The .deb is checked with lintian, which must report no error
# or warning but the overridden embedded-library tags (its notes, I:, are
# shown).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: bash scripts/package.sh --deb|--zip|--all [--world URL]" >&2; exit 2; }
deb=0 zip=0
world="${SORVIK_DEFAULT_WORLD:-}"
while [ $# -gt 0 ]; do
  case "$1" in
    --deb) deb=1 ;;
    --zip) zip=1 ;;
    --all) deb=1 zip=1 ;;
    --world) [ $# -ge 2 ] || usage; world="$2"; shift ;;
    --world=*) world="${1#--world=}" ;;
    *) usage ;;
  esac
  shift
done
[ $((deb + zip)) -gt 0 ] || usage

progress_name=package
source scripts/progress.sh
out="${OUT_DIR:-dist}"
mkdir -p "$out"
version="$(sed -n 's/^project(sorvik VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
if [ -n "$world" ]; then world_args=(-DSORVIK_DEFAULT_WORLD="$world"); else world_args=(-USORVIK_DEFAULT_WORLD); fi

# What a package holds: the URL as the program reports it.
report_world() {  # program file, package
  local built
  built="$(sed -n 's/^SORVIK_DEFAULT_WORLD:STRING=//p' "$2")"
  if ! grep -qaF "$built" "$1"; then
    say "FAILED: $1 does not hold the world URL $built"
    exit 1
  fi
  if [ "$built" = "https://sorvik.example.invalid/world.json" ]; then
    say "$3 holds no world URL: players must give -w URL (build with --world URL to give one)"
  else
    say "$3 holds the world URL $built"
  fi
}

make_deb() {
  bash scripts/deps.sh
  local missing=()
  dpkg-query -W -f='${Status}' lintian 2>/dev/null | grep -q "install ok installed" || missing+=(lintian)
  if [ ${#missing[@]} -gt 0 ]; then
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
    say "installing: ${missing[*]}"
    $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -o DPkg::Lock::Timeout=600 -y -qq --no-install-recommends \
      "${missing[@]}" </dev/null >/dev/null
  fi
  local lean build="${RELEASE_BUILD_DIR:-build-release}"
  lean="$(bash scripts/linux-deps.sh)"
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSORVIK_LEAN_DEPS="$lean" -DSORVIK_BUILD_TESTS=OFF \
    -DSORVIK_BUILD_BENCH=OFF "${world_args[@]}" >/dev/null
  timed "sorvik for the .deb" cmake --build "$build" -j "$jobs" --target sorvik
  rm -rf "$build/cpack"
  timed "cpack" cpack --config "$build/CPackConfig.cmake" -B "$build/cpack" >/dev/null
  local file
  file="$(ls "$build"/cpack/sorvik_*.deb)"
  cp "$file" "$out/"
  file="$out/$(basename "$file")"
  say "$file: $(stat -c %s "$file") bytes; $(dpkg-deb -f "$file" Depends)"
  report_world "$build/src/main/sorvik" "$build/CMakeCache.txt" "$(basename "$file")"
  # Nothing but the embedded-library tags, which carry overrides.
  local report
  report="$(lintian --fail-on error,warning --display-info "$file" 2>&1)" || {
    echo "$report" >&2
    say "FAILED: lintian reports the tags above"
    exit 1
  }
  [ -z "$report" ] || echo "$report" | sed 's/^/package:   lintian: /' >&2
  say "lintian: no error or warning but the overridden ones (notes above, if any)"
}

make_zip() {
  local build="${RELEASE_WIN_BUILD_DIR:-build-release-windows}" file
  WIN_BUILD_DIR="$build" SORVIK_DEFAULT_WORLD="$world" bash scripts/build-windows.sh --package >&2
  file="$(ls "$build"/release/sorvik-"$version"-windows-x86_64.zip)"
  cp "$file" "$out/"
  report_world "$build/src/main/sorvik.exe" "$build/CMakeCache.txt" "$(basename "$file")"
  # Beside sorvik.exe: the texts, each line ended by CR LF.
  local top="sorvik-$version-windows-x86_64" name lines crlf
  for name in README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt; do
    lines="$(unzip -p "$file" "$top/$name" | grep -c '')" || true
    crlf="$(unzip -p "$file" "$top/$name" | grep -c $'\r$')" || true
    if [ "$lines" -eq 0 ] || [ "$lines" != "$crlf" ]; then
      say "FAILED: $file holds no $top/$name, or a line of it ends without CR LF"
      exit 1
    fi
  done
}

[ "$deb" -eq 0 ] || timed ".deb" make_deb
[ "$zip" -eq 0 ] || timed "zip" make_zip

# The source the notices point to, as committed.
if [ -n "$(git status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  say "WARNING: the work tree has uncommitted changes; the source archive holds the last commit"
fi
git archive --format=tar.gz --prefix="sorvik-$version/" -o "$out/sorvik-$version-source.tar.gz" HEAD
(
  cd "$out"
  sha256sum -- sorvik_*.deb sorvik-*-windows-x86_64.zip "sorvik-$version-source.tar.gz" 2>/dev/null >SHA256SUMS || true
  say "$out/SHA256SUMS:"
  sed 's/^/package:   /' SHA256SUMS >&2
)
