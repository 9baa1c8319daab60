#!/usr/bin/env bash
# third-party-notice.sh linux|windows VERSIONS_FILE SORVIK_VERSION
#
# Writes, on standard output, the notice of the libraries linked statically
# into the sorvik program of a package: each library's version (from the
# versions.txt of the library prefix the program was linked with), its
# licence and its source, how to relink the LGPL ones, then each one's
# copyright and licence text as Debian ships it (/usr/share/doc/*/copyright
# of the packages built from the same sources; for libssh, which Debian 12
# does not ship in its version, debian/copyright of its source package,
# kept in the prefix as libssh/copyright).
set -euo pipefail
system="$1"
versions="$2"
sorvik_version="$3"

declare -A v
while read -r name version; do
  [ -n "$name" ] && v[$name]="$version"
done <"$versions"

# name|package in versions.txt|Debian source package|licence|copyright file
# (a package's /usr/share/doc folder, or @PATH: PATH in the prefix)
case "$system" in
  linux)
    title="Linux x86-64 (.deb)"
    rows=(
      "OpenSSL|openssl|openssl|Apache-2.0|libssl-dev"
      "libcurl|curl|curl|curl (MIT-style)|libcurl4-openssl-dev"
      "libssh|libssh|libssh|LGPL-2.1-or-later|@libssh/copyright"
      "zlib|zlib|zlib|Zlib|zlib1g-dev"
      "Brotli|brotli|brotli|MIT|libbrotli-dev"
      "Zstandard|zstd|libzstd|BSD-3-Clause (or GPL-2.0)|libzstd-dev"
      "libidn2|libidn2|libidn2|LGPL-3.0-or-later (or GPL-2.0-or-later)|libidn2-dev"
      "libunistring|libunistring|libunistring|LGPL-3.0-or-later (or GPL-2.0-or-later)|libunistring-dev"
    )
    runtime="The GNU C++ runtime (libstdc++, libgcc) of GCC is linked in too, under
GPL-3.0-or-later with the GCC Runtime Library Exception 3.1, which puts no
condition on the program. glibc is not inside: it is the system's shared
library, named in the package's Depends."
    relink_where="for libssh, the libssh.a of your own build in the library prefix that
   scripts/linux-deps.sh made (its libssh/lib/ folder); for the others,
   Debian's static archive (libidn2-dev, libunistring-dev) or your own
   build of it, named to cmake; and build with
     cmake -S . -B build -DSORVIK_LEAN_DEPS=\"\$(bash scripts/linux-deps.sh)\"
     cmake --build build --target sorvik
   (cmake/lean_link.cmake names the archives it links)."
    ;;
  windows)
    title="Windows x86-64 (.zip)"
    rows=(
      "OpenSSL|openssl|openssl|Apache-2.0|libssl-dev"
      "libssh|libssh|libssh|LGPL-2.1-or-later|@libssh/copyright"
      "libcurl|curl|curl|curl (MIT-style)|libcurl4-openssl-dev"
      "JSON for Modern C++|nlohmann-json3|nlohmann-json3|MIT|nlohmann-json3-dev"
      "zlib|zlib|mingw-w64 zlib (libz-mingw-w64)|Zlib|libz-mingw-w64-dev"
    )
    runtime="The MinGW-w64 runtime (its C runtime start-up code and winpthreads; ZPL-2.1,
MIT and BSD licences, text below) and the GNU C++ runtime (libstdc++,
libgcc; GPL-3.0-or-later with the GCC Runtime Library Exception 3.1,
which puts no condition on the program) are linked in too."
    relink_where="the libssh.a of your own build in the library prefix that
   scripts/windows-deps.sh made (its lib/ folder), and build with
     bash scripts/build-windows.sh"
    ;;
  *) echo "usage: third-party-notice.sh linux|windows VERSIONS_FILE SORVIK_VERSION" >&2; exit 2 ;;
esac

cat <<EOF
sorvik $sorvik_version for $title: third-party notices
=====================================================================

sorvik's own code is under the MIT licence (LICENSE). The sorvik program
in this package holds the libraries below, linked statically, each under
its own licence. They were built from Debian's source packages of the
versions named (Debian's patches applied); each source is kept at
https://snapshot.debian.org/package/<source package>/<version>/ and can be
fetched with apt-get source <source package>=<version>.

EOF
printf '%-20s %-28s %s\n' "library" "version inside" "licence"
for row in "${rows[@]}"; do
  IFS='|' read -r name key src licence doc <<<"$row"
  printf '%-20s %-28s %s\n' "$name" "${v[$key]:-unknown}" "$licence"
done
cat <<EOF

$runtime

Relinking with another libssh (LGPL-2.1), libidn2 or libunistring
-----------------------------------------------------------------
The LGPL lets you run sorvik with a changed copy of these libraries. The
complete source of this sorvik release, with the scripts that built this
package (scripts/, cmake/, packaging/), is published beside the package
as sorvik-$sorvik_version-source.tar.gz (listed in its SHA256SUMS). To relink:
 1. unpack it and build the changed library as a static archive;
 2. use $relink_where
The result is the same program linked with your library.

EOF
for row in "${rows[@]}"; do
  IFS='|' read -r name key src licence doc <<<"$row"
  echo "---------------------------------------------------------------------"
  echo "$name ${v[$key]:-} (Debian source package $src): copyright and licence"
  echo "---------------------------------------------------------------------"
  if [[ "$doc" == @* ]] && [ -f "$(dirname "$versions")/${doc#@}" ]; then
    cat "$(dirname "$versions")/${doc#@}"
  elif [[ "$doc" != @* ]] && [ -f "/usr/share/doc/$doc/copyright" ]; then
    cat "/usr/share/doc/$doc/copyright"
  else
    echo "See https://snapshot.debian.org/package/$src/${v[$key]:-}/ (debian/copyright)."
  fi
  echo
done
if [ "$system" = windows ] && [ -f /usr/share/doc/mingw-w64-common/copyright ]; then
  echo "---------------------------------------------------------------------"
  echo "MinGW-w64 runtime: copyright and licence"
  echo "---------------------------------------------------------------------"
  cat /usr/share/doc/mingw-w64-common/copyright
fi
