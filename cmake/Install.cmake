# SPDX-License-Identifier: BSD-2-Clause
# What `cmake --install BUILD [--prefix PREFIX] [--strip]` puts under the
# prefix, and the Debian package `cpack -G DEB` (in the build folder) makes
# of the same:
#   bin/qxpack
#   lib/qx/qxsfx                             the Linux stub
#   lib/qx/qxsfx-linux-arm64                 the aarch64 Linux stub, when built
#   lib/qx/qxsfx.exe                         the 32-bit Windows stub, when built
#   share/man/man1/qxpack.1.gz
#   share/bash-completion/completions/qxpack
#   share/doc/qx/LICENSE
# plus, in the package only, share/doc/qx/copyright (the licence in Debian's
# machine-readable form) and share/doc/qx/changelog.Debian.gz.
# qxpack looks for its stubs beside itself, then in ../lib/qx (and, for
# installs made before, ../share/qx) from its own folder: these places are
# fixed, whatever GNUInstallDirs would choose.
if(NOT TARGET qxpack)
  return()
endif()

install(TARGETS qxpack RUNTIME DESTINATION bin)
install(PROGRAMS ${QX_LINUX_STUB} DESTINATION lib/qx)
# The aarch64 Linux stub, when this build makes it (cmake/Arm64Stub.cmake).
if(QX_ARM64_STUB_BUILT)
  install(PROGRAMS ${QX_ARM64_STUB} DESTINATION lib/qx)
endif()
# The Windows stub is installed when it was built; when it was not (the quick
# start builds qxpack and the Linux stub only), one line says so.
if(QX_BUILD_WIN32)
  set(qx_windows_stub ${PROJECT_SOURCE_DIR}/build-win32/bin/qxsfx.exe)
  install(CODE "if(NOT EXISTS \"${qx_windows_stub}\")
  message(STATUS \"Not installing the Windows stub: ${qx_windows_stub} was not built\")
endif()")
  install(FILES ${qx_windows_stub} DESTINATION lib/qx OPTIONAL)
endif()

# The man page, compressed as distributions install them. Made when
# configuring (docs/qxpack.1 is copied first, so that a change to it
# configures again), so that it is there whatever was built.
set(qx_docs ${CMAKE_BINARY_DIR}/docs)
configure_file(${PROJECT_SOURCE_DIR}/docs/qxpack.1 ${qx_docs}/qxpack.1 COPYONLY)
find_program(QX_GZIP gzip REQUIRED)
execute_process(COMMAND ${QX_GZIP} -9 -n -c ${qx_docs}/qxpack.1
                OUTPUT_FILE ${qx_docs}/qxpack.1.gz COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${qx_docs}/qxpack.1.gz DESTINATION share/man/man1)
install(FILES ${PROJECT_SOURCE_DIR}/tools/qxpack/qxpack.bash
        DESTINATION share/bash-completion/completions RENAME qxpack)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION share/doc/qx)

# ---- The Debian package: the same files below /usr ---------------------------
# The maintainer: a packager sets it when configuring, for example
#   cmake --preset default -DQX_PACKAGE_CONTACT="Jane Doe <jane@example.org>"
set(QX_PACKAGE_CONTACT "unset: set QX_PACKAGE_CONTACT to Name <address>"
    CACHE STRING "The Debian package's maintainer, as \"Name <address>\"")
if(NOT QX_PACKAGE_CONTACT MATCHES "^[^<>]+ <[^<> ]+@[^<> ]+>$")
  message(STATUS "QX_PACKAGE_CONTACT is not a \"Name <address>\": set it before making a "
                 "package (see docs/building.md, The Debian package)")
endif()

# The licence in Debian's machine-readable form: LICENSE below its copyright
# line, each line indented, empty lines as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE qx_licence)
string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n\n" "" qx_licence_text "${qx_licence}")
string(REGEX REPLACE "\n+$" "" qx_licence_text "${qx_licence_text}")
string(REPLACE "\n" "\n " qx_licence_text " ${qx_licence_text}")
string(REPLACE "\n \n" "\n .\n" qx_licence_text "${qx_licence_text}")
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" qx_copyright_line "${qx_licence}")
set(qx_copyright_holders ${CMAKE_MATCH_1})
set(qx_debian ${CMAKE_BINARY_DIR}/debian)
file(WRITE ${qx_debian}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: qx

Files: *
Copyright: ${qx_copyright_holders}
License: BSD-2-Clause

License: BSD-2-Clause
${qx_licence_text}
")

# The package takes the copyright file in place of LICENSE; a changelog
# entry for the version packaged, signed by the maintainer and dated when the
# package is made (or at SOURCE_DATE_EPOCH); and lintian's overrides. CPack
# adds them to what it staged for the package (a plain `cmake --install`
# leaves them out), and refuses to make a package without a maintainer.
set(qx_debian_revision 1)
set(qx_arm64_overrides "")
if(QX_ARM64_STUB_BUILT)
  # The aarch64 stub too; it is for the machines the files are taken to,
  # not for the one the package is installed on.
  set(qx_arm64_overrides "qx: statically-linked-binary [usr/lib/qx/qxsfx-linux-arm64]
qx: binary-from-other-architecture [usr/lib/qx/qxsfx-linux-arm64]
")
endif()
file(WRITE ${qx_debian}/lintian-overrides
"# The stub is copied into every self-extracting file, which runs on other
# machines: it is statically linked so that it needs no C library there.
qx: statically-linked-binary [usr/lib/qx/qxsfx]
${qx_arm64_overrides}# Made by the project's own build, not uploaded to Debian: no bug to close.
qx: initial-upload-closes-no-bugs [usr/share/doc/qx/changelog.Debian.gz:1]
")
file(WRITE ${qx_debian}/add-debian-files.cmake
"set(maintainer \"\${CPACK_DEBIAN_PACKAGE_MAINTAINER}\")
if(NOT maintainer MATCHES \"^[^<>]+ <[^<> ]+@[^<> ]+>\$\")
  message(FATAL_ERROR \"The package's maintainer is \\\"\${maintainer}\\\": configure with \"
    \"-DQX_PACKAGE_CONTACT=\\\"Name <address>\\\" (or make the package with \"
    \"cpack -D CPACK_DEBIAN_PACKAGE_MAINTAINER=\\\"Name <address>\\\")\")
endif()
set(root \${CPACK_TEMPORARY_INSTALL_DIRECTORY}\${CPACK_PACKAGING_INSTALL_PREFIX})
set(doc \${root}/share/doc/qx)
file(REMOVE \${doc}/LICENSE)
file(COPY ${qx_debian}/copyright DESTINATION \${doc}
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
string(TIMESTAMP date \"%a, %d %b %Y %H:%M:%S +0000\" UTC)
file(WRITE ${qx_debian}/changelog
\"qx (${PROJECT_VERSION}-${qx_debian_revision}) unstable; urgency=medium

  * Package of qx ${PROJECT_VERSION}.

 -- \${maintainer}  \${date}
\")
execute_process(COMMAND ${QX_GZIP} -9 -n -c ${qx_debian}/changelog
                OUTPUT_FILE \${doc}/changelog.Debian.gz COMMAND_ERROR_IS_FATAL ANY)
file(CHMOD \${doc}/changelog.Debian.gz PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(MAKE_DIRECTORY \${root}/share/lintian/overrides)
file(COPY_FILE ${qx_debian}/lintian-overrides \${root}/share/lintian/overrides/qx)
")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qx)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${qx_debian_revision})
set(CPACK_PACKAGE_CONTACT "${QX_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QX_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"console self-extracting archives for Linux and Windows
qxpack packs files and folders into self-extracting files for the console,
for Linux and for 32-bit Windows, and lists, tests and extracts them.
A self-extracting file needs nothing on the machine it runs on: the Linux
stub is statically linked, the Windows one uses only the system's own
libraries.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PRE_BUILD_SCRIPTS ${qx_debian}/add-debian-files.cmake)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
find_program(QX_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(QX_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()
include(CPack)
