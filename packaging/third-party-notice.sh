#!/usr/bin/env bash
# third-party-notice.sh linux|windows VERSIONS_FILE SORVIK_VERSION
#   Writes, on standard output, the notice of the libraries compiled into
#   the sorvik program of a package: each library's version (from the
#   versions.txt of the library prefix the program was linked with, source
#   versions as apt-get source names them), its licence and how to fetch
#   its source, how to relink the LGPL ones, each one's copyright file as
#   Debian ships it (kept in the prefix's share/doc by the library build,
#   else the installed package's), and the full text of every licence
#   those files point to, so that the notice travels whole (a Windows
#   machine has no /usr/share/common-licenses).
#
# third-party-notice.sh --lgpl linux|windows VERSIONS_FILE
#   Prints "source-package version" for each LGPL library inside: the
#   sources that scripts/package.sh places beside the packages and the
#   .deb's Built-Using names.
set -euo pipefail
lgpl_only=0
if [ "${1:-}" = --lgpl ]; then lgpl_only=1; shift; fi
system="${1:-}"
versions="${2:-}"
sorvik_version="${3:-}"
prefix="$(dirname "$versions")"

declare -A v
while read -r name version; do
  [ -n "$name" ] && v[$name]="$version"
done <"$versions"

# name|source package (the key in versions.txt)|licence|the installed package whose copyright
# stands in when the prefix keeps none (none for libssh: Debian 12's is of
# another version)|licence texts its terms ask to accompany it
case "$system" in
  linux)
    title="Linux x86-64 (.deb)"
    rows=(
      "OpenSSL|openssl|Apache-2.0|libssl-dev|Apache-2.0"
      "libcurl|curl|curl (MIT-style)|libcurl4-openssl-dev|"
      "libssh|libssh|LGPL-2.1-or-later||LGPL-2.1"
      "zlib|zlib|Zlib|zlib1g-dev|"
      "libidn2|libidn2|LGPL-3.0-or-later (or GPL-2.0-or-later)|libidn2-dev|LGPL-3 GPL-3 GPL-2"
      "libunistring|libunistring|LGPL-3.0-or-later (or GPL-2.0-or-later)|libunistring-dev|LGPL-3 GPL-3 GPL-2"
      "JSON for Modern C++|nlohmann-json3|MIT|nlohmann-json3-dev|"
      "GNU C++ runtime|gcc-12|GPL-3.0-or-later WITH GCC-exception-3.1|libstdc++-12-dev|GPL-3"
    )
    runtime="The GNU C++ runtime (libstdc++, libgcc) is under GPL-3.0-or-later with the
GCC Runtime Library Exception 3.1, which puts no condition on the program.
glibc is not inside: it is the system's shared library, named in the
package's Depends."
    relink_how="give cmake the archive of your build of the library in place of the one
   the package was linked with, one variable per library:
     cmake -S . -B build -DSORVIK_LEAN_DEPS=\"\$(bash scripts/linux-deps.sh)\" \\
           -DSORVIK_LIBSSH_ARCHIVE=/path/to/libssh.a \\
           -DSORVIK_LIBIDN2_ARCHIVE=/path/to/libidn2.a \\
           -DSORVIK_LIBUNISTRING_ARCHIVE=/path/to/libunistring.a
     cmake --build build --target sorvik
   (each variable left out keeps the library the package holds;
   cmake/lean_link.cmake names the archives it links)."
    lgpl_names="libssh (LGPL-2.1), libidn2 or libunistring (LGPL-3)"
    ;;
  windows)
    title="Windows x86-64 (.zip)"
    rows=(
      "OpenSSL|openssl|Apache-2.0|libssl-dev|Apache-2.0"
      "libssh|libssh|LGPL-2.1-or-later||LGPL-2.1"
      "libcurl|curl|curl (MIT-style)|libcurl4-openssl-dev|"
      "JSON for Modern C++|nlohmann-json3|MIT|nlohmann-json3-dev|"
      "zlib|zlib|Zlib|zlib1g-dev|"
    )
    runtime="The MinGW-w64 runtime (its C runtime start-up code and winpthreads; ZPL-2.1,
MIT and BSD licences, text below) and the GNU C++ runtime (libstdc++,
libgcc; GPL-3.0-or-later with the GCC Runtime Library Exception 3.1,
which puts no condition on the program) are linked in too."
    relink_how="build your libssh for Windows as a static library (scripts/windows-deps.sh
   shows how), build sorvik once with bash scripts/build-windows.sh, then
   give cmake the folder of your libssh's libssh-config.cmake:
     cmake -S . -B build-windows -Dlibssh_DIR=/path/to/your/prefix/lib/cmake/libssh
     cmake --build build-windows --target sorvik"
    lgpl_names="libssh (LGPL-2.1)"
    ;;
  *) echo "usage: third-party-notice.sh [--lgpl] linux|windows VERSIONS_FILE [SORVIK_VERSION]" >&2; exit 2 ;;
esac

if [ "$lgpl_only" -eq 1 ]; then
  for row in "${rows[@]}"; do
    IFS='|' read -r name src licence doc texts <<<"$row"
    case "$licence" in
      *LGPL*) echo "$src ${v[$src]:?versions.txt names no $src}" ;;
    esac
  done
  exit 0
fi

copyright_of() {  # source package, installed package
  local f
  for f in "$prefix/share/doc/$1/copyright" ${2:+"/usr/share/doc/$2/copyright"}; do
    if [ -f "$f" ]; then echo "$f"; return 0; fi
  done
  return 1
}

cat <<EOF
sorvik $sorvik_version for $title: third-party notices
=====================================================================

sorvik's own code is under the MIT licence (LICENSE). The sorvik program
in this package holds the libraries below, compiled in, each under its
own licence. They were built from Debian's source packages of the
versions named (Debian's patches applied); on a Debian machine with
deb-src lines, apt-get source fetches each (the line beside it), and
https://snapshot.debian.org/package/<source package>/ keeps every version.

EOF
printf '%-20s %-28s %s\n' "library" "version inside" "licence"
for row in "${rows[@]}"; do
  IFS='|' read -r name src licence doc texts <<<"$row"
  printf '%-20s %-28s %s\n' "$name" "${v[$src]:-unknown}" "$licence"
done
echo
echo "Their sources:"
for row in "${rows[@]}"; do
  IFS='|' read -r name src licence doc texts <<<"$row"
  echo "  apt-get source $src=${v[$src]:-unknown}"
done
echo "(libssh's from the deb-src lines of a newer Debian suite that has it, such"
echo "as testing or unstable: Debian 12 has only the older 0.10.)"
cat <<EOF

$runtime

Relinking with another $lgpl_names
-----------------------------------------------------------------
The LGPL lets you run sorvik with a changed copy of these libraries.
Their Debian source packages (.dsc and the files it names) are published
beside this package, and so is the complete source of this sorvik
release, sorvik-$sorvik_version-source.tar.gz, with the scripts that built
the package (scripts/, cmake/, packaging/); SHA256SUMS lists them all.
To relink:
 1. unpack the sorvik source and build the changed library as a static
    archive;
 2. $relink_how
The result is the same program linked with your library.

EOF

# The licence texts the terms ask for, and those the copyright files point
# to, each once, in the order first named.
texts=()
add_text() {
  local t
  for t in "${texts[@]}"; do [ "$t" = "$1" ] && return 0; done
  [ -f "/usr/share/common-licenses/$1" ] || { echo "third-party-notice.sh: no licence text $1" >&2; exit 1; }
  texts+=("$1")
}
# Debian's copyright files point to the machine's copy of a licence; here
# the copy is at the end of this file.
pointed() {
  sed -E 's#/usr/share/common-licenses/([A-Za-z0-9.+-]*[A-Za-z0-9])#"\1" under "Licence texts" at the end of this notice#g' "$1"
}
show_copyright() {  # title, file
  local t
  echo "---------------------------------------------------------------------"
  echo "$1: copyright and licence"
  echo "---------------------------------------------------------------------"
  for t in $(grep -oE '/usr/share/common-licenses/[A-Za-z0-9.+-]*[A-Za-z0-9]' "$2" | sed 's#.*/##'); do
    add_text "$t"
  done
  pointed "$2"
  echo
}
for row in "${rows[@]}"; do
  IFS='|' read -r name src licence doc need <<<"$row"
  for t in $need; do add_text "$t"; done
  file="$(copyright_of "$src" "$doc")" || { echo "third-party-notice.sh: no copyright file for $src" >&2; exit 1; }
  show_copyright "$name ${v[$src]:-} (Debian source package $src)" "$file"
done
if [ "$system" = windows ]; then
  file="$(copyright_of mingw-w64 mingw-w64-common)" || { echo "third-party-notice.sh: no copyright file for mingw-w64" >&2; exit 1; }
  show_copyright "MinGW-w64 runtime" "$file"
fi

echo "====================================================================="
echo "Licence texts"
echo "====================================================================="
for t in "${texts[@]}"; do
  echo
  echo "---------------------------------------------------------------------"
  echo "$t"
  echo "---------------------------------------------------------------------"
  cat "/usr/share/common-licenses/$t"
done
