# SPDX-License-Identifier: BSD-2-Clause
# What `cmake --install BUILD [--prefix PREFIX]` puts under the prefix, and
# the Debian package `cpack -G DEB` (in the build folder) makes of the same:
#   bin/qxpack
#   share/qx/qxsfx                           the Linux stub
#   share/qx/qxsfx.exe                       the 32-bit Windows stub, when built
#   share/man/man1/qxpack.1
#   share/bash-completion/completions/qxpack
# qxpack looks for its stubs beside itself, then in ../lib/qx and ../share/qx
# from its own folder: these places are fixed, whatever GNUInstallDirs would
# choose.
if(NOT TARGET qxpack)
  return()
endif()

install(TARGETS qxpack RUNTIME DESTINATION bin)
install(TARGETS qxsfx RUNTIME DESTINATION share/qx)
if(TARGET qxsfx_win32)
  install(FILES ${PROJECT_SOURCE_DIR}/build-win32/bin/qxsfx.exe DESTINATION share/qx)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/docs/qxpack.1 DESTINATION share/man/man1)
install(FILES ${PROJECT_SOURCE_DIR}/tools/qxpack/qxpack.bash
        DESTINATION share/bash-completion/completions RENAME qxpack)

# The Debian package: the same files below /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qx)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "qx developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console self-extracting archives: qxpack and its extractor stubs")
set(CPACK_PACKAGE_DESCRIPTION
    "qxpack packs files and folders into self-extracting files for the console, for Linux and 32-bit Windows, and lists, tests and extracts them.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
find_program(QX_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(QX_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()
include(CPack)
