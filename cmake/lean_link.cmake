# How the sorvik program links its libraries on Linux.
#
# By default it links Debian's shared libcurl, OpenSSL and zlib, and the
# static libssh 0.12 (cmake/libssh.cmake), as every other target does.
# With SORVIK_LEAN_DEPS naming the prefix scripts/linux-deps.sh printed,
# the sorvik program (and any target with the property SORVIK_LEAN_LINK
# set) links instead the static OpenSSL, zlib, libidn2, libunistring and
# HTTP(S)-only libcurl built there and libssh 0.12 on that OpenSSL and
# zlib, with the C++ runtime linked in
# and unused sections dropped: Debian's libcurl4 alone maps some thirty
# shared libraries, whose pages cost more than the relay itself. The code is
# compiled once, against the system's headers of the same versions; test
# programs that link the libraries in-process keep the shared ones, since
# cpp-httplib there links the shared OpenSSL and one process holds one
# OpenSSL.
#
# The libraries link sorvik::dep_curl, sorvik::dep_ssh, sorvik::dep_zlib and
# sorvik::dep_crypto (OpenSSL's libcrypto),
# which pick one or the other for the program being linked.
set(SORVIK_LEAN_DEPS "" CACHE PATH "Prefix of scripts/linux-deps.sh: link the sorvik program statically with it")

add_library(sorvik_dep_curl INTERFACE)
add_library(sorvik_dep_ssh INTERFACE)
add_library(sorvik_dep_zlib INTERFACE)
add_library(sorvik_dep_crypto INTERFACE)
add_library(sorvik::dep_crypto ALIAS sorvik_dep_crypto)
add_library(sorvik::dep_curl ALIAS sorvik_dep_curl)
add_library(sorvik::dep_ssh ALIAS sorvik_dep_ssh)
add_library(sorvik::dep_zlib ALIAS sorvik_dep_zlib)

if(NOT SORVIK_LEAN_DEPS OR WIN32)
  target_link_libraries(sorvik_dep_curl INTERFACE CURL::libcurl)
  target_link_libraries(sorvik_dep_ssh INTERFACE sorvik_libssh)
  target_link_libraries(sorvik_dep_zlib INTERFACE ZLIB::ZLIB)
  target_link_libraries(sorvik_dep_crypto INTERFACE OpenSSL::Crypto)
  function(sorvik_lean_link target)
  endfunction()
  return()
endif()

foreach(lib libcurl.a libssl.a libcrypto.a libz.a libidn2.a libunistring.a)
  if(NOT EXISTS ${SORVIK_LEAN_DEPS}/lib/${lib})
    message(FATAL_ERROR "SORVIK_LEAN_DEPS=${SORVIK_LEAN_DEPS} holds no lib/${lib}; run scripts/linux-deps.sh")
  endif()
endforeach()

# OpenSSL from the prefix, built with a section per function.
add_library(sorvik_lean_crypto STATIC IMPORTED)
set_target_properties(sorvik_lean_crypto PROPERTIES IMPORTED_LOCATION ${SORVIK_LEAN_DEPS}/lib/libcrypto.a
                      INTERFACE_LINK_LIBRARIES "${CMAKE_DL_LIBS};Threads::Threads")
add_library(sorvik_lean_ssl STATIC IMPORTED)
set_target_properties(sorvik_lean_ssl PROPERTIES IMPORTED_LOCATION ${SORVIK_LEAN_DEPS}/lib/libssl.a
                      INTERFACE_LINK_LIBRARIES sorvik_lean_crypto)
# zlib, libunistring and libidn2 from the prefix too: Debian's newest
# sources, security updates included, which its installed -dev archives
# may lag behind.
# Relinking with another build of an LGPL library (the notices tell how):
# its archive in place of the one the package holds.
set(SORVIK_LIBSSH_ARCHIVE "" CACHE FILEPATH "libssh.a to link the sorvik program with (default: the prefix's libssh 0.12)")
set(SORVIK_LIBIDN2_ARCHIVE "" CACHE FILEPATH "libidn2.a to link the sorvik program with (default: the prefix's)")
set(SORVIK_LIBUNISTRING_ARCHIVE "" CACHE FILEPATH "libunistring.a to link the sorvik program with (default: the prefix's)")
foreach(pair "SORVIK_LIBIDN2_ARCHIVE;libidn2.a" "SORVIK_LIBUNISTRING_ARCHIVE;libunistring.a")
  list(GET pair 0 var)
  list(GET pair 1 file)
  if(NOT ${var})
    set(${var} ${SORVIK_LEAN_DEPS}/lib/${file})
  endif()
endforeach()
add_library(sorvik_lean_zlib STATIC IMPORTED)
set_target_properties(sorvik_lean_zlib PROPERTIES IMPORTED_LOCATION ${SORVIK_LEAN_DEPS}/lib/libz.a)
add_library(sorvik_lean_unistring STATIC IMPORTED)
set_target_properties(sorvik_lean_unistring PROPERTIES IMPORTED_LOCATION ${SORVIK_LIBUNISTRING_ARCHIVE})
add_library(sorvik_lean_idn2 STATIC IMPORTED)
set_target_properties(sorvik_lean_idn2 PROPERTIES IMPORTED_LOCATION ${SORVIK_LIBIDN2_ARCHIVE}
                      INTERFACE_LINK_LIBRARIES sorvik_lean_unistring)
# libssh, built without GSSAPI: no Kerberos library, shared or static. The
# headers stay those of the prefix's libssh (cmake/libssh.cmake).
if(NOT SORVIK_LIBSSH_ARCHIVE)
  get_target_property(SORVIK_LIBSSH_ARCHIVE sorvik_libssh_archive IMPORTED_LOCATION)
endif()
get_target_property(libssh_headers sorvik_libssh_archive INTERFACE_INCLUDE_DIRECTORIES)
add_library(sorvik_lean_libssh STATIC IMPORTED)
set_target_properties(sorvik_lean_libssh PROPERTIES IMPORTED_LOCATION ${SORVIK_LIBSSH_ARCHIVE}
                      INTERFACE_INCLUDE_DIRECTORIES ${libssh_headers})
add_library(sorvik_lean_ssh INTERFACE)
target_link_libraries(sorvik_lean_ssh INTERFACE sorvik_lean_libssh sorvik_lean_crypto sorvik_lean_zlib Threads::Threads)
add_library(sorvik_lean_curl STATIC IMPORTED)
set_target_properties(sorvik_lean_curl PROPERTIES IMPORTED_LOCATION ${SORVIK_LEAN_DEPS}/lib/libcurl.a)
set_property(TARGET sorvik_lean_curl PROPERTY INTERFACE_LINK_LIBRARIES
             sorvik_lean_ssl sorvik_lean_idn2 sorvik_lean_zlib Threads::Threads)

# Evaluated for the program being linked.
set(lean $<BOOL:$<TARGET_PROPERTY:SORVIK_LEAN_LINK>>)
target_link_libraries(sorvik_dep_curl INTERFACE $<IF:${lean},sorvik_lean_curl,CURL::libcurl>)
target_link_libraries(sorvik_dep_ssh INTERFACE $<IF:${lean},sorvik_lean_ssh,sorvik_libssh>)
target_link_libraries(sorvik_dep_zlib INTERFACE $<IF:${lean},sorvik_lean_zlib,ZLIB::ZLIB>)
target_link_libraries(sorvik_dep_crypto INTERFACE $<IF:${lean},sorvik_lean_crypto,OpenSSL::Crypto>)
# Lets --gc-sections drop what the program does not use of sorvik's own code.
add_compile_options(-ffunction-sections -fdata-sections)

# A position-independent program's relocations, packed (DT_RELR, glibc
# 2.36 and later): the table the loader reads at start is some 7 KB
# instead of 480 KB.
include(CheckLinkerFlag)
check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" SORVIK_HAVE_RELR)
# Every relocation bound at start and the table read-only after it (-z now
# with the default -z relro): no lazily bound function pointer is left
# writable while the program runs.
set(SORVIK_LEAN_LINK_OPTIONS -Wl,--gc-sections -Wl,--as-needed -Wl,-z,relro -Wl,-z,now)
# The sanitizers replace operator new and friends from their own shared
# runtime, which a C++ runtime linked in would shadow.
if(NOT SORVIK_SANITIZE AND NOT SORVIK_BUILD_FUZZ)
  list(APPEND SORVIK_LEAN_LINK_OPTIONS -static-libstdc++ -static-libgcc)
endif()
if(SORVIK_HAVE_RELR)
  list(APPEND SORVIK_LEAN_LINK_OPTIONS -Wl,-z,pack-relative-relocs)
endif()

function(sorvik_lean_link target)
  set_target_properties(${target} PROPERTIES SORVIK_LEAN_LINK ON)
  target_link_options(${target} PRIVATE ${SORVIK_LEAN_LINK_OPTIONS})
endfunction()
