# SPDX-License-Identifier: BSD-2-Clause
# qxpack for Windows as a ZIP file: `cpack -G ZIP` in the 64-bit Windows
# build (build-win64) makes qx-VERSION-win64.zip, one folder holding
#   qxpack.exe   the builder and inspector (64-bit, statically linked)
#   qxsfx.exe    the 32-bit Windows stub (build-win32), which qxpack.exe
#                finds beside itself
#   README.md, LICENSE
# Unzipped anywhere and put on PATH, it needs nothing else.
if(NOT TARGET qxpack)
  return()
endif()

install(TARGETS qxpack RUNTIME DESTINATION .)
set(qx_windows_stub ${PROJECT_SOURCE_DIR}/build-win32/bin/qxsfx.exe)
install(CODE "if(NOT EXISTS \"${qx_windows_stub}\")
  message(FATAL_ERROR \"The 32-bit Windows stub ${qx_windows_stub} was not built (the host build makes it)\")
endif()")
install(FILES ${qx_windows_stub} DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME qx)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME qx-${PROJECT_VERSION}-win64)
set(CPACK_STRIP_FILES ON)
include(CPack)
