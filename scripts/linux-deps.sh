#!/usr/bin/env bash
# Builds, once, the static libraries the Linux sorvik program links with:
# OpenSSL and an HTTP(S)-only libcurl on it, and libssh 0.12 on that
# OpenSSL, from Debian's own source packages (Debian's patches applied). Debian's libcurl4 pulls in some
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
# names and every content encoding (gzip, deflate, br, zstd). zlib,
# brotli, zstd and libidn2 are Debian's own static archives.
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
# with it unchanged; OpenSSL from the newest version the sources serve,
# never older than the installed libssl-dev (the same 3.0 series and
# ABI), since the mirror may lag behind the security updates.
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
declare -A version
for pair in curl:libcurl4-openssl-dev openssl-dev:libssl-dev zlib:zlib1g-dev \
            brotli:libbrotli-dev zstd:libzstd-dev libidn2:libidn2-dev libunistring:libunistring-dev; do
  p="${pair%%:*}"
  version[$p]="$(dpkg-query -W -f='${Version}' "${pair#*:}")"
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
libssh_source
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
  # Debian's static archives are linked as installed: say when Debian
  # serves a newer one (a security update not yet installed here).
  local pkg have want
  for pkg in zlib1g-dev libbrotli-dev libzstd-dev libidn2-dev libunistring-dev libcurl4-openssl-dev; do
    have="$(dpkg-query -W -f='${Version}' "$pkg")"
    want="$(apt-cache policy "$pkg" 2>/dev/null | sed -n 's/^ *Candidate: //p')"
    if [ -n "$want" ] && [ "$want" != "(none)" ] && dpkg --compare-versions "$have" lt "$want"; then
      say "WARNING: $pkg $have is installed, Debian serves $want; apt-get install --only-upgrade $pkg builds with it"
    fi
  done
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
unpack_source libssh "$libssh_version" "$dir/src/libssh"
patch_libssh "$dir/src/libssh"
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

stage "libssh $libssh_version"
log="$dir/build-libssh.log"
cmake -S "$dir/src/libssh" -B "$dir/build-libssh" -DCMAKE_INSTALL_PREFIX="$prefix/libssh" -DCMAKE_INSTALL_LIBDIR=lib \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS="$sections $hardening $map" -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIB=OFF -DWITH_GSSAPI=OFF -DWITH_FIDO2=OFF -DWITH_ZLIB=ON \
  -DWITH_EXAMPLES=OFF -DUNIT_TESTING=OFF -DCLIENT_TESTING=OFF -DSERVER_TESTING=OFF -DWITH_NACL=OFF \
  -DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=ON \
  >"$log" 2>&1 || { tail -n 40 "$log" >&2; exit 1; }
cmake --build "$dir/build-libssh" -j "$jobs" >>"$log" 2>&1 || { tail -n 40 "$log" >&2; exit 1; }
cmake --install "$dir/build-libssh" >>"$log" 2>&1 || { tail -n 40 "$log" >&2; exit 1; }
# Its CMake package names the build's own paths of OpenSSL and zlib; the
# project links the archive with the OpenSSL of each program instead.
rm -rf "$prefix/libssh/lib/cmake" "$prefix/libssh/lib/pkgconfig"
# Debian 12 ships no copyright file of this version: the notices take this one.
cp "$dir/src/libssh/debian/copyright" "$prefix/libssh/copyright"
grep -E "^-- (GSSAPI|WITH_GSSAPI|.*[Mm][Ll][Kk][Ee][Mm])" "$log" | sed 's/^-- /linux-deps:   /' >&2 || true
stage_done

stage "curl ${version[curl]}"
log="$dir/build-curl.log"
cmake -S "$dir/src/curl" -B "$dir/build-curl" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS="$sections $hardening $map" -DCMAKE_C_FLAGS_RELEASE="-Os -DNDEBUG" \
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DPICKY_COMPILER=OFF \
  -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
  -DCURL_USE_OPENSSL=ON -DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=ON -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF \
  -DCURL_USE_GSSAPI=OFF -DCURL_USE_LIBPSL=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=ON \
  -DCURL_ZLIB=ON -DCURL_BROTLI=ON -DCURL_ZSTD=ON -DENABLE_IPV6=ON -DENABLE_THREADED_RESOLVER=ON \
  -DCURL_CA_BUNDLE=/etc/ssl/certs/ca-certificates.crt -DCURL_CA_PATH=/etc/ssl/certs \
  >"$log" 2>&1 || { tail -n 40 "$log" >&2; exit 1; }
cmake --build "$dir/build-curl" -j "$jobs" >>"$log" 2>&1 || { tail -n 40 "$log" >&2; exit 1; }
cmake --install "$dir/build-curl" >>"$log" 2>&1 || { tail -n 40 "$log" >&2; exit 1; }
# What the configuration found, for the record.
grep -E "^-- (Enabled features|Enabled protocols|Enabled SSL backends):" "$log" | sed 's/^-- /linux-deps:   /' >&2 || true
stage_done

# What is kept: the prefix, the versions, the log.
rm -rf "$dir/build-curl" "$dir/build-libssh" "$dir/src" "$dir/stage"
{
  echo "openssl $openssl_version"
  echo "libssh $libssh_version"
  for p in $(printf '%s\n' "${!version[@]}" | sort); do echo "$p ${version[$p]}"; done
} >"$prefix/versions.txt"
touch "$prefix/.complete"
say "built in $((SECONDS - total_start)) s into $dir, versions (openssl-dev and the rest after libssh: the installed packages):"
report_versions
echo "$prefix"
