# libssh 0.12 for every program of the build: sorvik, the tests and the
# SSH stand-in. Debian 12's libssh (0.10) has neither post-quantum key
# exchange nor a 2 MiB channel window, so it is never used.
#
# On Linux, the static archive that scripts/linux-deps.sh builds from
# Debian's source package, in <prefix>/libssh (found through
# SORVIK_LEAN_DEPS, or named by SORVIK_LIBSSH), linked with the OpenSSL
# and zlib of the program being linked (cmake/lean_link.cmake picks the
# lean ones for the sorvik program). For Windows, the one
# scripts/windows-deps.sh built into the cross prefix.
#
# Defines sorvik_libssh (the library with the system's OpenSSL and zlib)
# and sorvik_libssh_archive (the archive and its headers alone).
set(SORVIK_LIBSSH_MIN 0.12)
set(SORVIK_LIBSSH "" CACHE PATH "Prefix of a static libssh 0.12 (include/libssh, lib/libssh.a); default: SORVIK_LEAN_DEPS/libssh")

add_library(sorvik_libssh INTERFACE)
if(WIN32)
  find_package(libssh ${SORVIK_LIBSSH_MIN} CONFIG REQUIRED)
  target_link_libraries(sorvik_libssh INTERFACE ssh)
  return()
endif()

set(libssh_prefix "${SORVIK_LIBSSH}")
if(NOT libssh_prefix AND SORVIK_LEAN_DEPS)
  set(libssh_prefix "${SORVIK_LEAN_DEPS}/libssh")
endif()
if(NOT libssh_prefix OR NOT EXISTS "${libssh_prefix}/lib/libssh.a"
   OR NOT EXISTS "${libssh_prefix}/include/libssh/libssh_version.h")
  message(FATAL_ERROR "libssh ${SORVIK_LIBSSH_MIN} is built by scripts/linux-deps.sh: configure with "
                      "-DSORVIK_LEAN_DEPS=\"$(bash scripts/linux-deps.sh)\" (the lean program) or "
                      "-DSORVIK_LIBSSH=\"$(bash scripts/linux-deps.sh)/libssh\"; "
                      "'${libssh_prefix}' holds no lib/libssh.a with its headers")
endif()
file(STRINGS "${libssh_prefix}/include/libssh/libssh_version.h" libssh_version_lines
     REGEX "^#define LIBSSH_VERSION_(MAJOR|MINOR|MICRO) +[0-9]+")
foreach(part MAJOR MINOR MICRO)
  string(REGEX MATCH "LIBSSH_VERSION_${part} +([0-9]+)" found "${libssh_version_lines}")
  set(libssh_${part} "${CMAKE_MATCH_1}")
endforeach()
set(SORVIK_LIBSSH_VERSION "${libssh_MAJOR}.${libssh_MINOR}.${libssh_MICRO}")
if(SORVIK_LIBSSH_VERSION VERSION_LESS SORVIK_LIBSSH_MIN)
  message(FATAL_ERROR "${libssh_prefix} holds libssh ${SORVIK_LIBSSH_VERSION}; ${SORVIK_LIBSSH_MIN} or later is needed")
endif()
message(STATUS "libssh ${SORVIK_LIBSSH_VERSION} from ${libssh_prefix}")

add_library(sorvik_libssh_archive STATIC IMPORTED)
set_target_properties(sorvik_libssh_archive PROPERTIES IMPORTED_LOCATION "${libssh_prefix}/lib/libssh.a"
                      INTERFACE_INCLUDE_DIRECTORIES "${libssh_prefix}/include")
target_link_libraries(sorvik_libssh INTERFACE sorvik_libssh_archive OpenSSL::Crypto ZLIB::ZLIB Threads::Threads)
