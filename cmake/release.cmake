# What a release holds, made with cpack from a build folder (scripts/package.sh
# drives it; cpack --config <build>/CPackConfig.cmake):
#   Windows: sorvik-<version>-windows-x86_64.zip: sorvik.exe, README.txt,
#            LICENSE.txt and THIRD-PARTY-NOTICES.txt, all text in CR LF
#   Linux:   sorvik_<version>-<revision>_amd64.deb: /usr/bin/sorvik, the manual page
#            sorvik(1), the copyright, changelog and notices under
#            /usr/share/doc/sorvik, lintian's overrides
# The packages hold the program alone: cpack installs what was built and
# builds nothing (the test programs stay out of a release build).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_PACKAGE_NAME sorvik)
set(CPACK_PACKAGE_VENDOR "sorvik")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Go GUI engine client for KataGo on a rented cloud notebook")
set(CPACK_PACKAGE_CONTACT "sorvik developers <sorvik@example.org>")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(release_dir ${PROJECT_BINARY_DIR}/release-files)
file(MAKE_DIRECTORY ${release_dir})

# The Debian revision: the number of commits up to the source's
# (packaging/revision.sh), so a later build replaces an earlier one.
# scripts/package.sh sets it on every run.
set(SORVIK_DEB_REVISION "" CACHE STRING "Debian revision of the .deb (default: packaging/revision.sh)")
set(deb_revision "${SORVIK_DEB_REVISION}")
set(deb_commit "")
set(deb_time "")
execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/packaging/revision.sh ${PROJECT_SOURCE_DIR}
                OUTPUT_VARIABLE revision_out OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE revision_result)
if(revision_result EQUAL 0)
  string(REPLACE " " ";" revision_out "${revision_out}")
  list(GET revision_out 1 deb_commit)
  list(GET revision_out 2 deb_time)
  if(NOT deb_revision)
    list(GET revision_out 0 deb_revision)
  endif()
elseif(NOT deb_revision)
  set(deb_revision 1)
endif()

# The notice of the libraries linked into the program, with the versions
# inside (the versions.txt of the library prefix).
if(WIN32)
  set(notice_versions "${CMAKE_PREFIX_PATH}/versions.txt")
  set(notice_system windows)
else()
  set(notice_versions "${SORVIK_LEAN_DEPS}/versions.txt")
  set(notice_system linux)
endif()
set(notice "")
if(EXISTS "${notice_versions}")
  set(notice ${release_dir}/THIRD-PARTY-NOTICES.txt)
  execute_process(
    COMMAND bash ${PROJECT_SOURCE_DIR}/packaging/third-party-notice.sh ${notice_system} "${notice_versions}"
            ${PROJECT_VERSION}
    OUTPUT_FILE ${notice} RESULT_VARIABLE notice_result)
  if(NOT notice_result EQUAL 0)
    message(FATAL_ERROR "packaging/third-party-notice.sh failed (${notice_result})")
  endif()
endif()

if(WIN32)
  # Notepad and every Windows editor read CR LF.
  foreach(pair "packaging/windows/README.txt;README.txt" "LICENSE;LICENSE.txt")
    list(GET pair 0 from)
    list(GET pair 1 to)
    execute_process(COMMAND sed -e "s/@PROJECT_VERSION@/${PROJECT_VERSION}/g" -e "s/\r*$/\r/"
                            ${PROJECT_SOURCE_DIR}/${from} OUTPUT_FILE ${release_dir}/${to})
  endforeach()
  install(TARGETS sorvik RUNTIME DESTINATION .)
  install(FILES ${release_dir}/README.txt ${release_dir}/LICENSE.txt DESTINATION .)
  if(notice)
    execute_process(COMMAND sed -i "s/\r*$/\r/" ${notice})
    install(FILES ${notice} DESTINATION .)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_PACKAGE_FILE_NAME "sorvik-${PROJECT_VERSION}-windows-x86_64")
else()
  include(GNUInstallDirs)
  install(TARGETS sorvik RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Debian's documentation files, compressed as its policy asks (gzip -9n:
  # no name, no time stamp, so a rebuild gives the same bytes).
  execute_process(COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/packaging/sorvik.1 OUTPUT_FILE ${release_dir}/sorvik.1.gz)
  # The changelog's first entry is this build's, so its version is the
  # package's.
  set(entry_date "Thu, 01 Jan 1970 00:00:00 +0000")
  if(deb_time)
    execute_process(COMMAND date -u -R -d @${deb_time} OUTPUT_VARIABLE entry_date OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  set(entry_source "a source without its commit")
  if(deb_commit)
    set(entry_source "commit ${deb_commit}")
  endif()
  file(READ ${PROJECT_SOURCE_DIR}/packaging/debian/changelog history)
  file(WRITE ${release_dir}/changelog
       "sorvik (${PROJECT_VERSION}-${deb_revision}) bookworm; urgency=medium\n\n"
       "  * Built from ${entry_source}\n"
       "    (revision ${deb_revision}: the commits up to it).\n\n"
       " -- ${CPACK_PACKAGE_CONTACT}  ${entry_date}\n\n${history}")
  execute_process(COMMAND gzip -9n -c ${release_dir}/changelog OUTPUT_FILE ${release_dir}/changelog.Debian.gz)
  install(FILES ${release_dir}/sorvik.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  set(doc share/doc/sorvik)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${release_dir}/changelog.Debian.gz DESTINATION ${doc})
  if(notice)
    execute_process(COMMAND gzip -9n -c ${notice} OUTPUT_FILE ${release_dir}/THIRD-PARTY-NOTICES.gz)
    install(FILES ${release_dir}/THIRD-PARTY-NOTICES.gz DESTINATION ${doc})
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides DESTINATION share/lintian/overrides
          RENAME sorvik)

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${deb_revision})
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_PACKAGE_DESCRIPTION
      "A Go board program (Lizzie, Kigo, Quarry, qGo, Sabaki, ...) starts sorvik as\n"
      "its GTP engine. sorvik finds the user's machine on a rented cloud notebook\n"
      "through two small HTTPS JSON documents, logs in over SSH with a password,\n"
      "runs the KataGo engine there and relays the GTP conversation, inflating\n"
      "the compressed frames the remote side sends.")
  string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
  # The Depends line is made when the package is (cmake/deb_depends.cmake):
  # the shared libraries the program needs, each once, and the trusted roots
  # every HTTPS fetch is checked against.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(SORVIK_DEB_LIBC_MIN "")
  if(SORVIK_LEAN_DEPS AND SORVIK_HAVE_RELR)
    # Packed relocations need glibc 2.36's loader, which dpkg-shlibdeps
    # does not infer from the symbol versions.
    set(SORVIK_DEB_LIBC_MIN 2.36)
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/deb_depends.cmake.in ${PROJECT_BINARY_DIR}/deb_depends.cmake @ONLY)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/deb_depends.cmake)
endif()
include(CPack)
