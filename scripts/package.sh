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
# sorvik-<version>-source.tar.gz (the source the LGPL notice points to),
# the Debian source packages of the LGPL libraries inside them, and
# SHA256SUMS, which lists what this run made and nothing else. The .deb's
# revision is the number of commits up to the source's (packaging/
# revision.sh), so a later build replaces an earlier one on apt install.
# The .deb is checked with lintian, which must report no error or warning
# but the overridden embedded-library tags (its notes, I:, are shown).
#
# Works in a git work tree and in the unpacked source tarball, which has
# no history: it carries packaging/release-info (the revision, commit and
# time) and packaging/release-files (its file list), and its source
# archive is made again from those files.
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
read -r revision commit commit_time < <(bash packaging/revision.sh) || { say "FAILED: no revision for this source"; exit 1; }
say "sorvik $version, revision $revision (commit $commit)"

# What this run made, by file name in $out: SHA256SUMS lists these alone.
made=()
publish() {  # file...: copied into $out, each listed once
  local f m
  for f in "$@"; do
    cp "$f" "$out/"
    for m in "${made[@]}"; do [ "$m" = "$(basename "$f")" ] && continue 2; done
    made+=("$(basename "$f")")
  done
}

# The Debian source packages of the LGPL libraries inside a program, from
# the cache its library prefix lies in (the builds fetch them).
publish_lgpl_sources() {  # linux|windows, prefix
  local cache pkg ver files
  cache="$(cd "$2/../.." && pwd)"
  while read -r pkg ver; do
    files=("$cache/sources/$pkg/$ver"/*)
    if [ ! -f "$cache/sources/$pkg/$ver/.ok" ] || ! ls "$cache/sources/$pkg/$ver"/*.dsc >/dev/null 2>&1; then
      say "FAILED: the source package $pkg $ver is not in $cache/sources (run scripts/$1-deps.sh)"
      exit 1
    fi
    publish "${files[@]}"
    say "beside the packages: the source of $pkg $ver (LGPL)"
  done < <(bash packaging/third-party-notice.sh --lgpl "$1" "$2/versions.txt")
}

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

# Built-Using: the LGPL libraries' source packages, whose sources the
# package must be offered with. cpack has no field for it, so it goes into
# the control file cpack wrote.
add_built_using() {  # .deb, library prefix
  local field="" pkg ver unpacked="$build/deb-unpacked"
  while read -r pkg ver; do field+="${field:+, }$pkg (= $ver)"; done \
    < <(bash packaging/third-party-notice.sh --lgpl linux "$2/versions.txt")
  [ -n "$field" ] || return 0
  rm -rf "$unpacked"
  dpkg-deb -R "$1" "$unpacked"
  sed -i "/^Depends: /a Built-Using: $field" "$unpacked/DEBIAN/control"
  dpkg-deb --root-owner-group -Zxz --build "$unpacked" "$1" >/dev/null
  rm -rf "$unpacked"
}

make_deb() {
  bash scripts/deps.sh lintian >&2
  local lean build="${RELEASE_BUILD_DIR:-build-release}"
  lean="$(bash scripts/linux-deps.sh)"
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSORVIK_LEAN_DEPS="$lean" -DSORVIK_BUILD_TESTS=OFF \
    -DSORVIK_BUILD_BENCH=OFF -DSORVIK_DEB_REVISION="$revision" "${world_args[@]}" >/dev/null
  timed "sorvik for the .deb" cmake --build "$build" -j "$jobs" --target sorvik
  rm -rf "$build/cpack"
  timed "cpack" cpack --config "$build/CPackConfig.cmake" -B "$build/cpack" >/dev/null
  local file
  file="$(ls "$build"/cpack/sorvik_*.deb)"
  add_built_using "$file" "$lean"
  publish "$file"
  file="$out/$(basename "$file")"
  publish_lgpl_sources linux "$lean"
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
  publish "$file"
  file="$out/$(basename "$file")"
  report_world "$build/src/main/sorvik.exe" "$build/CMakeCache.txt" "$(basename "$file")"
  publish_lgpl_sources windows "$(cat "$build/.deps-prefix")"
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

# The source the notices point to, with the revision and file list the
# tarball's own run of this script reads.
make_source() {
  local name="sorvik-$version" tmp
  tmp="$(mktemp -d)"
  trap 'rm -rf "$tmp"' RETURN
  mkdir -p "$tmp/packaging"
  printf 'revision=%s\ncommit=%s\ntime=%s\n' "$revision" "$commit" "$commit_time" >"$tmp/packaging/release-info"
  local top
  top="$(git rev-parse --show-toplevel 2>/dev/null || true)"
  if [ -n "$top" ] && [ "$(cd "$top" && pwd -P)" = "$(pwd -P)" ]; then
    if [ -n "$(git status --porcelain --untracked-files=no 2>/dev/null)" ]; then
      say "WARNING: the work tree has uncommitted changes; the source archive holds the last commit"
    fi
    { git ls-files --full-name -z | tr '\0' '\n' | grep -vxE 'packaging/release-(info|files)'
      printf '%s\n' packaging/release-info packaging/release-files; } | LC_ALL=C sort >"$tmp/packaging/release-files"
    git archive --format=tar.gz --prefix="$name/packaging/" --add-file="$tmp/packaging/release-info" \
      --add-file="$tmp/packaging/release-files" --prefix="$name/" -o "$tmp/$name-source.tar.gz" HEAD
  else
    # The unpacked tarball: its own files, as they are here.
    [ -f packaging/release-files ] || { say "FAILED: no git history and no packaging/release-files to make the source archive from"; exit 1; }
    cp packaging/release-files "$tmp/packaging/release-files"
    mkdir -p "$tmp/$name"
    local f
    while IFS= read -r f; do
      case "$f" in
        packaging/release-info) cp "$tmp/packaging/release-info" "$tmp/$name/$f" ;;
        *) [ -e "$f" ] || { say "FAILED: $f of packaging/release-files is missing"; exit 1; }
           mkdir -p "$tmp/$name/$(dirname "$f")"; cp -p "$f" "$tmp/$name/$f" ;;
      esac
    done <packaging/release-files
    tar -C "$tmp" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$commit_time" \
      -cf - "$name" | gzip -9n >"$tmp/$name-source.tar.gz"
  fi
  publish "$tmp/$name-source.tar.gz"
}
make_source
(
  cd "$out"
  sha256sum -- "${made[@]}" >SHA256SUMS
  say "$out/SHA256SUMS:"
  sed 's/^/package:   /' SHA256SUMS >&2
)
