# SPDX-License-Identifier: BSD-2-Clause
# Cross-builds the Windows stub as part of the host build, so that one build
# command yields every stub:
#   build-win32/bin/qxsfx.exe  the shipped 32-bit stub (mingw-w64 i686)
#   build-win64/bin/qxsfx.exe  the same source for x86_64, which the
#                              end-to-end tests run under a 64-bit Wine
#   build-win64/bin/qxpack.exe qxpack for 64-bit Windows (no tests, no
#                              benchmarks there), statically linked; `cpack
#                              -G ZIP` in build-win64 makes its package
#   build-win64-ansi/bin/qxsfx.exe  the x86_64 build without the manifest's
#                              UTF-8 declaration: the tests run it in a
#                              double-byte ANSI code page
# Each is skipped with a notice when its compiler is not installed.
include(ExternalProject)

function(qx_windows_stub name triple toolchain dir)
  # Further arguments: cache settings of that build.
  find_program(QX_${name}_GXX ${triple}-g++)
  if(NOT QX_${name}_GXX)
    message(STATUS "${triple}-g++ not found: ${dir}/bin/qxsfx.exe is not built")
    return()
  endif()
  ExternalProject_Add(qxsfx_${name}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${PROJECT_SOURCE_DIR}/${dir}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/${toolchain}
      -DCMAKE_BUILD_TYPE=MinSizeRel
      -DQX_STUB_ONLY=ON
      ${ARGN}
    CMAKE_GENERATOR Ninja
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    USES_TERMINAL_BUILD ON)
endfunction()

qx_windows_stub(win32 i686-w64-mingw32 mingw-i686.cmake build-win32)
qx_windows_stub(win64 x86_64-w64-mingw32 mingw-x86_64.cmake build-win64
  -DQX_STUB_ONLY=OFF -DQX_BUILD_TESTS=OFF -DQX_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Release
  # (-O3 makes GCC 12 warn falsely of overlapping copies in std::string.)
  "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG")
qx_windows_stub(win64_ansi x86_64-w64-mingw32 mingw-x86_64.cmake build-win64-ansi -DQX_UTF8_ANSI=OFF)

# qxpack finds its stubs beside itself, never in a source tree: the 32-bit
# Windows stub goes beside the build's qxpack as well (build/bin/qxsfx.exe),
# so that `qxpack create --target win32` in a build folder finds it.
if(TARGET qxsfx_win32)
  ExternalProject_Add_Step(qxsfx_win32 beside_qxpack
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PROJECT_SOURCE_DIR}/build-win32/bin/qxsfx.exe
            ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/qxsfx.exe
    DEPENDEES build
    ALWAYS ON)
endif()
