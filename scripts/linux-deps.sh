#!/usr/bin/env bash
# Builds, once, the static libraries the Linux sorvik program links with:
# OpenSSL, zlib, libunistring, libidn2 and an HTTP(S)-only libcurl on them,
# and libssh 0.12 on that OpenSSL and zlib, from Debian's own source
# packages (Debian's patches applied). Debian's libcurl4 pulls in some
# thirty libraries for protocols and logins sorvik never uses (LDAP, RTMP,
# SSH, Kerberos, GnuTLS through RTMP, HTTP/2), and Debian's libcrypto is
# built without per-function sections, so a program linking it keeps all
# of it; their pages cost more memory than the whole relay.
#
# What sorvik can see stays as Debian builds it. OpenSSL: Debian's
# Configure arguments and target (security level 2, the configuration in
# /usr/lib/ssl, the module and engine folders of libssl3), built for size
# (-Os: the ciphers and hashes the relay runs are assembler either way).
# libcurl: the trusted roots (ca-certificates' bundle and hashed folder),
# OpenSSL's configuration, the threaded resolver, IPv6, proxies, IDN host
# names and the content encodings gzip and deflate (the documents are
# small JSON: no brotli, no zstd).
#
# libssh: the newest 0.12 of Debian's newer suites (Debian 12 has 0.10,
# without the post-quantum key exchanges and with a small channel window;
# scripts/debian-sources.sh), built as Debian builds it but static and
# without GSSAPI and FIDO2 logins, which sorvik never uses and which would
# bring in MIT Kerberos and libfido2; with one change of sorvik's own
# (scripts/libssh-window.patch: the channel window topped up in small
# steps, as OpenSSH's client does). Every program of the build links
# it, the tests and the SSH stand-in too (prefix/libssh, the archive and
# its headers alone, so that finding it finds nothing else of the prefix).
#
# libcurl is built from the very version whose headers are installed
# (libcurl4-openssl-dev), so code compiled against those headers links
# with it unchanged; OpenSSL, zlib, libunistring and libidn2 from the
# newest version the sources serve, libssh from the newest 0.12. Every
# library that goes into the program (the static archive of the C++
# runtime, the headers of JSON for Modern C++ too) must be as new as
# Debian's candidate, security updates included: an older one stops the
# build (version checks, below).
#
# The result lands in a cache folder outside the source tree:
#   ${SORVIK_LINUX_DEPS:-/var/cache/sorvik/linux-deps}/<key>/prefix
# where <key> is a hash of this script, the compiler and the versions of
# the sources (resolved first, from the Debian sources as they are now)
# and of the archives it builds on, so a change to any of them builds
# afresh; key folders no build has used for a week are removed then. The
# prefix path is printed on standard output; progress, stage times and
# versions on standard error.
#
# Called by scripts/test.sh and bench/vs_openssh.sh, after scripts/deps.sh.
set -euo pipefail
self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"

# Progress lines, the job count and the cache folder (scripts/debian-sources.sh).
source "$(dirname "$self")/debian-sources.sh"
deps_common linux-deps "${SORVIK_LINUX_DEPS:-/var/cache/sorvik/linux-deps}"

# One caller at a time: the source index, the sources and the key folders.
deps_lock

# The versions the build must match: the installed headers' and archives'.
# Source versions, as apt-get source names them (a binary-only rebuild,
# +b1, has none of its own).
declare -A version
for pair in curl:libcurl4-openssl-dev openssl-dev:libssl-dev \
            gcc-12:libstdc++-12-dev nlohmann-json3:nlohmann-json3-dev; do
  p="${pair%%:*}"
  version[$p]="$(dpkg-query -W -f='${source:Version}' "${pair#*:}")"
done

# The sources are resolved before the cache key is made, so that a new
# Debian release of OpenSSL (a security update) builds afresh.
private_apt "$cache_root/apt"
stage "source index"
apt-get "${apt_opts[@]}" -qq update >&2 || say "WARNING: cannot update the source index; using the one from an earlier run"
stage_done

stage "fetching sources"
if ! fetch_version curl "${version[curl]}"; then
  say "FAILED: the Debian sources serve no curl ${version[curl]}, the version of the installed"
  say "libcurl4-openssl-dev; update the system (apt-get upgrade) or its deb-src sources"
  exit 1
fi
# OpenSSL: the newest version served, never one older than the system's.
openssl_version=""
for v in $(apt-cache "${apt_opts[@]}" showsrc openssl 2>/dev/null | sed -n 's/^Version: //p' | sort -u | sort -r -V); do
  dpkg --compare-versions "$v" ge "${version[openssl-dev]}" || break
  if fetch_version openssl "$v"; then openssl_version="$v"; break; fi
  say "openssl $v: not served by the mirror, trying an older one"
done
if [ -z "$openssl_version" ]; then
  say "FAILED: the Debian sources serve no openssl as new as the installed libssl-dev ${version[openssl-dev]}"
  exit 1
fi
unset 'version[openssl-dev]'
for p in zlib libunistring libidn2; do
  newest_served "$p"
  version[$p]="$served_version"
done
# libssh: the newest 0.12 served, through a set-up of its own.
libssh_source
stage_done

# Version checks: each library inside against Debian's candidates of the
# packages built from its source. libssh is the newest 0.12 of the newer
# suites (libssh_source; Release.LibsshIsCurrentAndTheOnlyOne checks it
# again); Debian 12's libssh-4 is an older series.
stage "version checks"
current_failed=0
load_candidates libssl3 libssl-dev libcurl4 libcurl4-openssl-dev zlib1g zlib1g-dev \
  libunistring2 libunistring-dev libidn2-0 libidn2-dev libstdc++-12-dev libgcc-12-dev nlohmann-json3-dev
require_current OpenSSL "$openssl_version" libssl3 libssl-dev
require_current curl "${version[curl]}" libcurl4 libcurl4-openssl-dev
require_current zlib "${version[zlib]}" zlib1g zlib1g-dev
require_current libunistring "${version[libunistring]}" libunistring2 libunistring-dev
require_current libidn2 "${version[libidn2]}" libidn2-0 libidn2-dev
require_current "the C++ runtime (gcc-12)" "${version[gcc-12]}" libstdc++-12-dev libgcc-12-dev
require_current "JSON for Modern C++" "${version[nlohmann-json3]}" nlohmann-json3-dev
[ "$current_failed" -eq 0 ] || exit 1
stage_done

compiler="$(gcc --version | head -n1)"
key="$( {
  cat "$self" "$(dirname "$self")/debian-sources.sh" "$LibsshPatch"
  echo "$compiler"
  echo "openssl=$openssl_version"
  echo "libssh=$libssh_version"
  for p in "${!version[@]}"; do echo "$p=${version[$p]}"; done | sort
} | sha256sum | cut -c1-16)"
deps_key_folder "$key"

report_versions() {
  sed 's/^/linux-deps:   /' "$prefix/versions.txt" >&2
}

if [ -f "$prefix/.complete" ]; then
  say "cached in $dir, versions:"
  report_versions
  echo "$prefix"
  exit 0
fi
deps_prune

rm -rf "$dir"/src "$dir"/stage "$dir"/build-curl "$dir"/build-libssh "$prefix"
mkdir -p "$dir/src" "$prefix/lib" "$prefix/include"
total_start=$SECONDS

stage "unpacking sources"
unpack_source curl "${version[curl]}" "$dir/src/curl"
unpack_source openssl "$openssl_version" "$dir/src/openssl"
for p in zlib libunistring libidn2; do unpack_source "$p" "${version[$p]}" "$dir/src/$p"; done
unpack_source libssh "$libssh_version" "$dir/src/libssh"
patch_libssh "$dir/src/libssh"
for p in curl openssl zlib libunistring libidn2 libssh; do keep_copyright "$p" "$dir/src/$p"; done
stage_done

# Build folders stay out of the objects (file names in asserts, debug
# information); each function and datum in a section of its own, so the
# program's link drops what it does not call.
map="-ffile-prefix-map=$dir/src=/src -ffile-prefix-map=$dir=/deps"
sections="-ffunction-sections -fdata-sections"
hardening="-fstack-protector-strong -D_FORTIFY_SOURCE=2"
multiarch="$(gcc -print-multiarch)"

stage "OpenSSL $openssl_version"
log="$dir/build-openssl.log"
(
  cd "$dir/src/openssl"
  # Debian's own arguments (debian/rules) and target, but static; the unit
  # tests are not built.
  confargs="$(sed -n 's/^CONFARGS *= *//p' debian/rules | sed -e "s/\$(DEB_HOST_MULTIARCH)/$multiarch/g" -e 's/enable-unit-test//')"
  [ -n "$confargs" ] || { say "no CONFARGS in openssl's debian/rules"; exit 1; }
  # shellcheck disable=SC2086
  ./Configure no-shared no-tests $confargs enable-ec_nistp_64_gcc_128 debian-amd64 \
    -Os $sections $hardening $map >"$log" 2>&1 || { tail -n 40 "$log" >&2; exit 1; }
  make -j "$jobs" build_libs >>"$log" 2>&1 || { tail -n 40 "$log" >&2; exit 1; }
  make DESTDIR="$dir/stage" install_dev >>"$log" 2>&1 || { tail -n 40 "$log" >&2; exit 1; }
)
cp -a "$dir/stage/usr/include/openssl" "$prefix/include/"
cp -a "$dir/stage/usr/lib/$multiarch/libcrypto.a" "$dir/stage/usr/lib/$multiarch/libssl.a" "$prefix/lib/"
# Where it looks for its configuration, modules and engines: libssl3's.
strings "$prefix/lib/libcrypto.a" | grep -E '^(OPENSSLDIR|ENGINESDIR|MODULESDIR): ' | sort -u | sed 's/^/linux-deps:   /' >&2 || true
stage_done

# zlib as Debian builds it (debian/rules: -O3, unaligned access on x86-64),
# static and position-independent.
stage "zlib ${version[zlib]}"
log="$dir/build-zlib.log"
(
  cd "$dir/src/zlib"
  CFLAGS="-O3 -Wall -D_REENTRANT -DUNALIGNED_OK -fPIC $sections $hardening $map" \
    ./configure --static --prefix="$prefix" --libdir="$prefix/lib" >"$log" 2>&1 || { tail -n 40 "$log" >&2; exit 1; }
  make -j "$jobs" libz.a >>"$log" 2>&1 || { tail -n 40 "$log" >&2; exit 1; }
  make install >>"$log" 2>&1 || { tail -n 40 "$log" >&2; exit 1; }
)
stage_done

# libunistring and libidn2 (curl's IDN host names) with Debian's configure
# options, static; no message catalogues (a static library has none
# installed beside it). Debian's only build-system patch (libunistring's
# multiarch stdint.h test) is for a branch glibc never takes, so the
# shipped configure scripts are used rather than regenerated.
autotools_build() {  # name, folder to make, configure options...
  local name="$1" sub="$2" log="$dir/build-$1.log"
  shift 2
  (
    cd "$dir/src/$name"
    # One time stamp for every generated file, later than the sources
    # Debian's patches changed (unpacked stages ago): make then sees none
    # of them out of date.
    local stamp=$EPOCHSECONDS
    find . \( -name aclocal.m4 -o -name configure -o -name config.h.in -o -name Makefile.in \) \
      -exec touch -d "@$stamp" {} +
    CFLAGS="-Os $sections $hardening $map" CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" \
      ./configure --prefix="$prefix" --libdir="$prefix/lib" --disable-shared --enable-static --with-pic \
      --disable-nls --disable-rpath "$@" >"$log" 2>&1 || { tail -n 40 "$log" >&2; exit 1; }
    make -j "$jobs" -C "$sub" >>"$log" 2>&1 || { tail -n 40 "$log" >&2; exit 1; }
    make -C "$sub" install >>"$log" 2>&1 || { tail -n 40 "$log" >&2; exit 1; }
  )
}
stage "libunistring ${version[libunistring]}"
autotools_build libunistring lib --disable-Werror
stage_done
stage "libidn2 ${version[libidn2]}"
autotools_build libidn2 . --with-libunistring-prefix="$prefix" --disable-doc --disable-gtk-doc \
  --with-packager=Debian --with-packager-bug-reports=https://bugs.debian.org/ \
  --with-packager-version="${version[libidn2]}"
stage_done

# On the prefix's OpenSSL and zlib.
stage "libssh $libssh_version"
log="$dir/build-libssh.log"
cmake -S "$dir/src/libssh" -B "$dir/build-libssh" -DCMAKE_INSTALL_PREFIX="$prefix/libssh" -DCMAKE_INSTALL_LIBDIR=lib \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS="$sections $hardening $map" -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIB=OFF -DWITH_GSSAPI=OFF -DWITH_FIDO2=OFF -DWITH_ZLIB=ON \
  -DWITH_EXAMPLES=OFF -DUNIT_TESTING=OFF -DCLIENT_TESTING=OFF -DSERVER_TESTING=OFF -DWITH_NACL=OFF \
  -DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=ON \
  -DZLIB_INCLUDE_DIR="$prefix/include" -DZLIB_LIBRARY="$prefix/lib/libz.a" \
  >"$log" 2>&1 || { tail -n 40 "$log" >&2; exit 1; }
cmake --build "$dir/build-libssh" -j "$jobs" >>"$log" 2>&1 || { tail -n 40 "$log" >&2; exit 1; }
cmake --install "$dir/build-libssh" >>"$log" 2>&1 || { tail -n 40 "$log" >&2; exit 1; }
# Its CMake package names the build's own paths of OpenSSL and zlib; the
# project links the archive with the OpenSSL of each program instead.
rm -rf "$prefix/libssh/lib/cmake" "$prefix/libssh/lib/pkgconfig"
grep -E "^-- (GSSAPI|WITH_GSSAPI|.*[Mm][Ll][Kk][Ee][Mm])" "$log" | sed 's/^-- /linux-deps:   /' >&2 || true
stage_done

stage "curl ${version[curl]}"
log="$dir/build-curl.log"
cmake -S "$dir/src/curl" -B "$dir/build-curl" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS="-I$prefix/include $sections $hardening $map" -DCMAKE_C_FLAGS_RELEASE="-Os -DNDEBUG" \
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DPICKY_COMPILER=OFF \
  -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
  -DCURL_USE_OPENSSL=ON -DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=ON -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF \
  -DCURL_USE_GSSAPI=OFF -DCURL_USE_LIBPSL=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=ON \
  -DCMAKE_LIBRARY_PATH="$prefix/lib" -DCMAKE_REQUIRED_LIBRARIES="$prefix/lib/libunistring.a" \
  -DZLIB_INCLUDE_DIR="$prefix/include" -DZLIB_LIBRARY="$prefix/lib/libz.a" \
  -DCURL_ZLIB=ON -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DENABLE_IPV6=ON -DENABLE_THREADED_RESOLVER=ON \
  -DCURL_CA_BUNDLE=/etc/ssl/certs/ca-certificates.crt -DCURL_CA_PATH=/etc/ssl/certs \
  >"$log" 2>&1 || { tail -n 40 "$log" >&2; exit 1; }
cmake --build "$dir/build-curl" -j "$jobs" >>"$log" 2>&1 || { tail -n 40 "$log" >&2; exit 1; }
cmake --install "$dir/build-curl" >>"$log" 2>&1 || { tail -n 40 "$log" >&2; exit 1; }
# What the configuration found, for the record; IDN and zlib must be in,
# brotli and zstd out.
grep -E "^-- (Enabled features|Enabled protocols|Enabled SSL backends):" "$log" | sed 's/^-- /linux-deps:   /' >&2 || true
features="$(sed -n 's/^-- Enabled features: //p' "$log")"
for want in IDN libz; do
  [[ " $features " == *" $want "* ]] || { say "FAILED: curl was configured without $want: $features"; exit 1; }
done
for unwanted in brotli zstd; do
  [[ " $features " != *" $unwanted "* ]] || { say "FAILED: curl was configured with $unwanted: $features"; exit 1; }
done
stage_done

# What is kept: the prefix, the versions, the log.
# versions.txt: each source package inside the program and its source
# version, as apt-get source names it.
rm -rf "$dir/build-curl" "$dir/build-libssh" "$dir/src" "$dir/stage" "$prefix"/lib/*.la
{
  echo "openssl $openssl_version"
  echo "libssh $libssh_version"
  for p in $(printf '%s\n' "${!version[@]}" | sort); do echo "$p ${version[$p]}"; done
} >"$prefix/versions.txt"
touch "$prefix/.complete"
say "built in $((SECONDS - total_start)) s into $dir, versions (gcc-12, nlohmann-json3: the installed packages):"
report_versions
echo "$prefix"
