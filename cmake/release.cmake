# What a release holds, made with cpack from a build folder:
#   Windows: sorvik-<version>-windows-x86_64.zip, sorvik.exe and README.txt
#   Linux:   a .deb with bin/sorvik
#   cpack --config <build>/CPackConfig.cmake
set(CPACK_PACKAGE_NAME sorvik)
set(CPACK_PACKAGE_VENDOR "sorvik")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Go GUI engine client for KataGo on a rented cloud notebook")
set(CPACK_STRIP_FILES ON)
if(WIN32)
  install(TARGETS sorvik RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_PACKAGE_FILE_NAME "sorvik-${PROJECT_VERSION}-windows-x86_64")
else()
  include(GNUInstallDirs)
  install(TARGETS sorvik RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "sorvik developers")
  set(CPACK_DEBIAN_PACKAGE_SECTION games)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Packed relocations need glibc 2.36's loader, which dpkg-shlibdeps does
  # not infer from the symbol versions.
  if(SORVIK_LEAN_DEPS AND SORVIK_HAVE_RELR)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.36)")
  endif()
endif()
include(CPack)
