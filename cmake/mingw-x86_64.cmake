# SPDX-License-Identifier: BSD-2-Clause
# Cross toolchain for 64-bit Windows (mingw-w64, x86_64): qxpack.exe, and a
# build of the stub that the tests run under a 64-bit Wine (shipped stubs
# are 32-bit). The compilers of the posix thread model where installed:
# qxpack's writer codes on std::thread, which the win32 model lacks (the
# stub uses neither model's runtime: it links no C runtime at all).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
find_program(QX_MINGW64_POSIX_GCC x86_64-w64-mingw32-gcc-posix)
find_program(QX_MINGW64_POSIX_GXX x86_64-w64-mingw32-g++-posix)
if(QX_MINGW64_POSIX_GCC AND QX_MINGW64_POSIX_GXX)
  set(CMAKE_C_COMPILER ${QX_MINGW64_POSIX_GCC})
  set(CMAKE_CXX_COMPILER ${QX_MINGW64_POSIX_GXX})
else()
  set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc)
  set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++)
endif()
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
