#!/usr/bin/env bash
# Builds sorvik for Windows x86-64 on a Debian machine: one static
# sorvik.exe that needs only the system's DLLs, and the Windows tests.
#
#   bash scripts/build-windows.sh            build (build-windows/src/main/sorvik.exe)
#   bash scripts/build-windows.sh --test     build, then run the Windows lane under wine
#   bash scripts/build-windows.sh --package  build sorvik.exe alone and make the release zip
#                                            (scripts/package.sh --zip calls it; SORVIK_DEFAULT_WORLD
#                                            is the world URL built in)
#
# Installs the packages it needs, builds the libraries once into a cache
# outside the source tree (scripts/windows-deps.sh; SORVIK_WIN_DEPS names
# another cache folder), then cross-builds with cmake/mingw-w64-x86_64.cmake.
# The lane runs, under wine, the unit tests that need no Linux stand-in,
# compares the command-line behaviour with the Linux binary, and plays a
# game against the stand-in notebook running here. BUILD_DIR names the
# Linux build folder (default build), WIN_BUILD_DIR the Windows one.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=build
case "${1:-}" in
  --test) mode=test ;;
  --package) mode=package ;;
  "") ;;
  *) echo "usage: bash scripts/build-windows.sh [--test|--package]" >&2; exit 2 ;;
esac

progress_name=build-windows
source scripts/progress.sh
export SORVIK_JOBS="$jobs"

install_packages() {
  bash scripts/deps.sh g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
    wine wine64 dpkg-dev perl python3 xz-utils zip unzip iproute2 >&2
}
timed "packages" install_packages

# The lane's Go GUI stand-in is built with Debian's Go (for Windows and Linux).
install_go() {
  bash scripts/deps.sh golang-go >&2
}
if [ "$mode" = test ]; then timed "Go" install_go; fi

if ! command -v wine >/dev/null 2>&1; then
  say "FAILED: wine is not installed; the Windows build and its tests need it"
  exit 1
fi

prefix="$(bash scripts/windows-deps.sh)"
# The Linux sorvik is linked as scripts/test.sh links it.
linux_build_targets() {
  local lean
  lean="$(bash scripts/linux-deps.sh)"
  cmake -S . -B "$linux_build" -DSORVIK_LEAN_DEPS="$lean" >/dev/null
  cmake --build "$linux_build" -j "$jobs" --target "$@" >/dev/null
}
linux_build="${BUILD_DIR:-build}"
build="${WIN_BUILD_DIR:-build-windows}"
src="$PWD"
mkdir -p "$build"
build_abs="$(cd "$build" && pwd)"

# The tests' own wine prefix, inside the build folder; wine's diagnostics
# stay out of the programs' standard error.
export WINEPREFIX="$build_abs/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  timed "wine prefix" wineboot --init
fi

configure() {
  # A new dependency build is a new folder: nothing found in an older one
  # may stay in the cache.
  if [ "$(cat "$build/.deps-prefix" 2>/dev/null)" != "$prefix" ]; then
    rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
    echo "$prefix" >"$build/.deps-prefix"
  fi
  local linux_abs=""
  if [ "$mode" = test ]; then linux_abs="$(cd "$linux_build" && pwd)"; fi
  cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release -DSORVIK_BUILD_BENCH=OFF \
    -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include" \
    -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$src/=  -ffile-prefix-map=$build_abs/=" \
    -DSORVIK_LINUX_BUILD="$linux_abs" "${release_args[@]}" >/dev/null
}
# A release build holds the program alone, with the world URL asked for.
release_args=()
build_targets=()
if [ "$mode" = package ]; then
  release_args=(-DSORVIK_BUILD_TESTS=OFF)
  if [ -n "${SORVIK_DEFAULT_WORLD:-}" ]; then
    release_args+=(-DSORVIK_DEFAULT_WORLD="$SORVIK_DEFAULT_WORLD")
  else
    release_args+=(-USORVIK_DEFAULT_WORLD)
  fi
  build_targets=(--target sorvik)
fi

if [ "$mode" = test ]; then
  # The lane runs the Linux binary and the stand-in notebook beside the .exe.
  if [ ! -x "$linux_build/src/main/sorvik" ] || [ ! -x "$linux_build/tests/fixtures/notebook/sorvik-notebook" ]; then
    timed "Linux build for the lane" linux_build_targets sorvik sorvik-notebook
  fi
fi
timed "configure" configure
timed "sorvik.exe and the Windows tests" cmake --build "$build" -j "$jobs" "${build_targets[@]}"

exe="$build/src/main/sorvik.exe"
dlls="$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr '\n' ' ')"
say "sorvik.exe links: $dlls"
say "versions: $(tr '\n' ' ' <"$prefix/versions.txt")"

case "$mode" in
  test)
    # ctest's summary closes the run.
    say "Windows lane: ctest under wine"
    exec ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300
    ;;
  package)
    bash tests/windows/program_check.sh "$exe" x86_64-w64-mingw32-objdump "$src" "$build_abs" "$prefix" >&2
    timed "Windows zip" cpack --config "$build/CPackConfig.cmake" -B "$build/release" >/dev/null
    zip_file="$(ls "$build"/release/sorvik-*-windows-x86_64.zip)"
    say "$zip_file: $(stat -c %s "$zip_file") bytes"
    unzip -l "$zip_file" >&2
    ;;
esac
