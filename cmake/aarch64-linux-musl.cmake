# SPDX-License-Identifier: BSD-2-Clause
# Cross toolchain for the aarch64 Linux stub: clang for the target
# aarch64-linux-musl, linked by lld, statically against musl, from a sysroot
# that cmake/arm64-sysroot.sh unpacks from Debian's arm64 packages
# (QX_ARM64_SYSROOT). No compiler or C library of the target is installed:
# clang targets every processor, and the sysroot gives the rest.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET aarch64-linux-musl)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-musl)
# The compiler checks compile only: the link needs the start files below.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QX_ARM64_SYSROOT)

if(NOT QX_ARM64_SYSROOT)
  set(QX_ARM64_SYSROOT $ENV{QX_ARM64_SYSROOT})
endif()
set(qx_musl ${QX_ARM64_SYSROOT}/usr/lib/aarch64-linux-musl)
file(GLOB qx_libgcc ${QX_ARM64_SYSROOT}/usr/lib/gcc/aarch64-linux-gnu/*/libgcc.a)
list(GET qx_libgcc -1 qx_libgcc)
if(NOT EXISTS ${qx_musl}/libc.a OR NOT EXISTS "${qx_libgcc}")
  message(FATAL_ERROR "no aarch64 musl sysroot in \"${QX_ARM64_SYSROOT}\" (cmake/arm64-sysroot.sh makes one)")
endif()
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-resource-dir
  OUTPUT_VARIABLE qx_clang_resources OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

# musl's headers alone, behind the compiler's own (stddef.h, stdint.h, ...).
set(qx_includes "-nostdinc -isystem ${qx_clang_resources}/include -isystem ${QX_ARM64_SYSROOT}/usr/include/aarch64-linux-musl")
set(CMAKE_C_FLAGS_INIT "${qx_includes}")
set(CMAKE_CXX_FLAGS_INIT "${qx_includes}")
# musl's start files, then the program, then musl and the compiler's
# runtime routines: nothing of the host's.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -nostdlib -static -Wno-unused-command-line-argument ${qx_musl}/crt1.o ${qx_musl}/crti.o")
set(CMAKE_C_STANDARD_LIBRARIES "${qx_musl}/libc.a ${qx_libgcc} ${qx_musl}/crtn.o")
set(CMAKE_CXX_STANDARD_LIBRARIES "${qx_musl}/libc.a ${qx_libgcc} ${qx_musl}/crtn.o")
# Tells the project that this build links statically against musl.
set(QX_MUSL_CROSS ON)
