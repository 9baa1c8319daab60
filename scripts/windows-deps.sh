#!/usr/bin/env bash
# Builds, once, the Windows x86-64 static libraries sorvik.exe links with:
# OpenSSL, libssh 0.12 (on OpenSSL, from Debian's newer suites), curl (on OpenSSL, HTTP(S) only), nlohmann-json
# and GoogleTest, from Debian's own source packages (Debian's patches
# applied), with the MinGW-w64 toolchain in cmake/. zlib too, from Debian's
# zlib source (its security updates reach libz-mingw-w64-dev late), and
# libssh and curl are built on it.
#
# The result lands in a cache folder outside the source tree:
#   ${SORVIK_WIN_DEPS:-/var/cache/sorvik/windows-deps}/<key>/prefix
# where <key> is a hash of this script, the toolchain file, the compiler and
# the source versions, so a change to any of them builds afresh; key
# folders no build has used for a week are removed then. The prefix path is printed on standard
# output; progress, stage times and versions on standard error.
#
# Called by scripts/build-windows.sh, which installs the packages first.
set -euo pipefail
self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
cd "$(dirname "$0")/.."
src_root="$PWD"
toolchain="$src_root/cmake/mingw-w64-x86_64.cmake"
triple=x86_64-w64-mingw32

# Progress lines, the job count and the cache folder (scripts/debian-sources.sh).
source "$(dirname "$self")/debian-sources.sh"
deps_common windows-deps "${SORVIK_WIN_DEPS:-/var/cache/sorvik/windows-deps}"

# One caller at a time: the source index, the sources and the key folders.
deps_lock

# A private apt set-up for Debian's source packages.
private_apt "$cache_root/apt"

stage "source index"
apt-get "${apt_opts[@]}" -qq update >&2 || say "WARNING: cannot update the source index; using the one from an earlier run"
stage_done

# Each source package once into the cache, newest version first: the
# mirror's index may name a version whose files it does not serve.
fetch_newest() {
  local p="$1" v
  for v in $(apt-cache "${apt_opts[@]}" showsrc "$p" 2>/dev/null | sed -n 's/^Version: //p' |
             sort -u | sort -r -V); do
    if fetch_version "$p" "$v"; then
      version[$p]="$v"
      return 0
    fi
    say "$p $v: not served by the mirror, trying an older one"
  done
  say "no source package $p could be fetched from the Debian sources"
  exit 1
}
declare -A version
stage "fetching sources"
for p in openssl curl nlohmann-json3; do fetch_newest "$p"; done
newest_served zlib
version[zlib]="$served_version"
# libssh 0.12 from Debian's newer suites, through a set-up of its own.
libssh_source
version[libssh]="$libssh_version"
stage_done
version[googletest]="$(dpkg-query -W -f='${Version}' googletest)"

# Version checks: each library inside sorvik.exe against Debian's
# candidates of the packages built from its source. libssh is the newest
# 0.12 of the newer suites (libssh_source); Debian 12's libssh-4 is 0.10.
stage "version checks"
current_failed=0
load_candidates libssl3 libcurl4 nlohmann-json3-dev zlib1g
require_current OpenSSL "${version[openssl]}" libssl3
require_current curl "${version[curl]}" libcurl4
require_current "JSON for Modern C++" "${version[nlohmann-json3]}" nlohmann-json3-dev
require_current zlib "${version[zlib]}" zlib1g
[ "$current_failed" -eq 0 ] || exit 1
stage_done
compiler="$($triple-g++-posix --version | head -n1)"

key="$( {
  cat "$self" "$(dirname "$self")/debian-sources.sh" "$LibsshPatch" "$toolchain"
  echo "$compiler"
  for p in openssl libssh curl nlohmann-json3 googletest zlib; do echo "$p=${version[$p]}"; done
} | sha256sum | cut -c1-16)"
deps_key_folder "$key"

report_versions() {
  for p in openssl libssh curl nlohmann-json3 googletest zlib; do say "  $p ${version[$p]}"; done
}

if [ -f "$prefix/.complete" ]; then
  say "cached in $dir, versions:"
  report_versions
  echo "$prefix"
  exit 0
fi

deps_prune
rm -rf "$dir"/src "$dir"/build-* "$prefix"
mkdir -p "$dir/src" "$prefix"
total_start=$SECONDS

stage "unpacking sources"
for p in openssl libssh curl nlohmann-json3 zlib; do unpack_source "$p" "${version[$p]}" "$dir/src/$p"; done
patch_libssh "$dir/src/libssh"
for p in openssl libssh curl nlohmann-json3 zlib; do keep_copyright "$p" "$dir/src/$p"; done
cp -r /usr/src/googletest "$dir/src/googletest"
stage_done

# Build folders stay out of the objects (file names in asserts, debug
# information).
map="-ffile-prefix-map=$dir/src=/src -ffile-prefix-map=$dir=/deps"
cflags="-O2 $map"
cmake_common=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix"
              -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cflags"
              -DBUILD_SHARED_LIBS=OFF -DZLIB_LIBRARY="$prefix/lib/libz.a"
              -DZLIB_INCLUDE_DIR="$prefix/include")
cmake_build() {  # source folder, build folder, options...
  local s="$1" b="$2"
  shift 2
  cmake -S "$s" -B "$b" "${cmake_common[@]}" "$@" >"$b.log" 2>&1 || { tail -n 40 "$b.log" >&2; exit 1; }
  cmake --build "$b" -j "$jobs" >>"$b.log" 2>&1 || { tail -n 40 "$b.log" >&2; exit 1; }
  cmake --install "$b" >>"$b.log" 2>&1 || { tail -n 40 "$b.log" >&2; exit 1; }
}

# OpenSSL reads openssl.cnf from OPENSSLDIR and loads engines and
# providers from ENGINESDIR and MODULESDIR. A MinGW build would default
# them to folders under /usr/local (C:\usr\local on Windows), which any
# user may create; these live under Program Files, which only
# administrators can write.
ssl_dir="C:/Program Files/Common Files/SSL"
stage "OpenSSL ${version[openssl]}"
(
  cd "$dir/src/openssl"
  ./Configure mingw64 no-shared no-module no-tests --cross-compile-prefix=$triple- \
    --prefix="$prefix" --libdir=lib --openssldir="$ssl_dir" $cflags >"$dir/openssl.log" 2>&1
  # Configure takes "C:/..." for a relative path on this host.
  sed -i -e "s|^OPENSSLDIR=.*|OPENSSLDIR=$ssl_dir|" \
         -e "s|^ENGINESDIR=.*|ENGINESDIR=$ssl_dir/engines-3|" \
         -e "s|^MODULESDIR=.*|MODULESDIR=$ssl_dir/ossl-modules|" Makefile
  # The compiler flags are kept as text in the library (OpenSSL_version):
  # written without the build folder the file-prefix maps name.
  make crypto/buildinf.h >>"$dir/openssl.log" 2>&1
  perl util/mkbuildinf.pl "$triple-gcc -O2 -DL_ENDIAN -DOPENSSL_PIC -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -D_MT" \
    mingw64 >crypto/buildinf.h
  make -j "$jobs" build_libs >>"$dir/openssl.log" 2>&1 || { tail -n 40 "$dir/openssl.log" >&2; exit 1; }
  make install_dev >>"$dir/openssl.log" 2>&1 || { tail -n 40 "$dir/openssl.log" >&2; exit 1; }
)
stage_done

# zlib with its own configure for the MinGW host, static only; Debian's
# flags (-O3, unaligned access on x86-64).
stage "zlib ${version[zlib]}"
(
  cd "$dir/src/zlib"
  CHOST=$triple CC=$triple-gcc-posix AR=$triple-ar RANLIB=$triple-ranlib \
    CFLAGS="-O3 -Wall -DUNALIGNED_OK $map" ./configure --static --prefix="$prefix" --libdir="$prefix/lib" \
    >"$dir/zlib.log" 2>&1 || { tail -n 40 "$dir/zlib.log" >&2; exit 1; }
  make -j "$jobs" libz.a >>"$dir/zlib.log" 2>&1 || { tail -n 40 "$dir/zlib.log" >&2; exit 1; }
  make install >>"$dir/zlib.log" 2>&1 || { tail -n 40 "$dir/zlib.log" >&2; exit 1; }
)
stage_done

stage "libssh ${version[libssh]}"
cmake_build "$dir/src/libssh" "$dir/build-libssh" -DWITH_GCRYPT=OFF -DWITH_MBEDTLS=OFF -DWITH_ZLIB=ON \
  -DWITH_GSSAPI=OFF -DWITH_FIDO2=OFF -DWITH_EXAMPLES=OFF -DUNIT_TESTING=OFF -DCLIENT_TESTING=OFF -DSERVER_TESTING=OFF \
  -DWITH_PCAP=OFF -DWITH_NACL=OFF -DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=ON
stage_done

stage "curl ${version[curl]}"
cmake_build "$dir/src/curl" "$dir/build-curl" -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
  -DBUILD_LIBCURL_DOCS=OFF -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF \
  -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF \
  -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_ZLIB=ON -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
  -DCURL_CA_FALLBACK=OFF -DENABLE_THREADED_RESOLVER=ON -DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=ON
stage_done

stage "nlohmann-json ${version[nlohmann-json3]}"
cmake_build "$dir/src/nlohmann-json3" "$dir/build-json" -DJSON_BuildTests=OFF -DJSON_Install=ON
stage_done

stage "GoogleTest ${version[googletest]}"
cmake_build "$dir/src/googletest" "$dir/build-googletest" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
stage_done

# What is kept: the prefix, the sources' versions, the logs.
rm -rf "$dir"/build-*/ "$dir/src"
{
  for p in openssl libssh curl nlohmann-json3 googletest zlib; do echo "$p ${version[$p]}"; done
} >"$prefix/versions.txt"
touch "$prefix/.complete"
say "all built in $((SECONDS - total_start)) s into $dir, versions:"
report_versions
echo "$prefix"
