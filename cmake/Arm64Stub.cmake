# SPDX-License-Identifier: BSD-2-Clause
# The aarch64 Linux stub, bin/qxsfx-linux-arm64: the stub's sources built
# once more as a stub-only build (build/stub-arm64) by clang for
# aarch64-linux-musl, linked by lld statically against musl, from a sysroot
# unpacked from Debian's arm64 packages (cmake/arm64-sysroot.sh, run here
# when the sysroot is missing). No package of the target is installed, so
# nothing conflicts with g++-multilib. Skipped with a notice where clang,
# lld or the sysroot cannot be had.
include(ExternalProject)

option(QX_BUILD_ARM64 "Cross-build the aarch64 Linux stub (bin/qxsfx-linux-arm64)" ON)
set(QX_ARM64_SYSROOT ${CMAKE_BINARY_DIR}/arm64-sysroot CACHE PATH
    "The aarch64 musl sysroot (made by cmake/arm64-sysroot.sh where it is missing)")
set(QX_ARM64_STUB_BUILT OFF)

function(qx_arm64_stub)
  if(NOT QX_BUILD_ARM64)
    set(why "QX_BUILD_ARM64 is OFF")
  else()
    find_program(QX_CLANG clang)
    find_program(QX_LD_LLD ld.lld)
    if(NOT QX_CLANG OR NOT QX_LD_LLD)
      set(why "clang or lld (packages clang, lld) is not installed")
    elseif(NOT EXISTS ${QX_ARM64_SYSROOT}/usr/lib/aarch64-linux-musl/libc.a)
      message(STATUS "Unpacking the aarch64 musl sysroot into ${QX_ARM64_SYSROOT}")
      execute_process(COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/arm64-sysroot.sh ${QX_ARM64_SYSROOT}
        RESULT_VARIABLE failed ERROR_VARIABLE log)
      if(failed)
        string(REGEX REPLACE "\n+$" "" log "${log}")
        set(why "no aarch64 musl sysroot: ${log}")
      endif()
    endif()
  endif()
  if(why)
    message(STATUS "${why}: bin/qxsfx-linux-arm64 is not built")
    return()
  endif()
  qx_launcher_args(launchers)
  ExternalProject_Add(qxsfx_linux_arm64
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/stub-arm64
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/aarch64-linux-musl.cmake
      -DQX_ARM64_SYSROOT=${QX_ARM64_SYSROOT}
      -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
      -DQX_STUB_ONLY=ON
      ${launchers}
    CMAKE_GENERATOR Ninja
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${QX_ARM64_STUB}
    INSTALL_COMMAND ${CMAKE_COMMAND} -E copy_if_different
      ${CMAKE_BINARY_DIR}/stub-arm64/bin/qxsfx ${QX_ARM64_STUB}
    USES_TERMINAL_BUILD ON)
  message(STATUS "The aarch64 Linux stub is built (bin/qxsfx-linux-arm64: clang, lld, ${QX_ARM64_SYSROOT})")
  set(QX_ARM64_STUB_BUILT ON PARENT_SCOPE)
endfunction()
qx_arm64_stub()
