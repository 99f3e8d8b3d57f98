# SPDX-License-Identifier: BSD-2-Clause
# The host build's Linux stub, statically linked against musl: the same
# sources built once more as a stub-only build (build/stub-static) whose
# stub is copied to bin/qxsfx, where qxpack, the tests and the install rules
# take it. The target is named qxsfx, as the stub is everywhere else.
include(ExternalProject)

set(qx_static_args
  -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
  -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
  -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
  -DQX_STUB_ONLY=ON
  -DQX_STATIC_LIBC=ON)
qx_launcher_args(qx_launchers)
list(APPEND qx_static_args ${qx_launchers})

ExternalProject_Add(qxsfx
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/stub-static
  CMAKE_ARGS ${qx_static_args}
  CMAKE_GENERATOR Ninja
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${QX_LINUX_STUB}
  INSTALL_COMMAND ${CMAKE_COMMAND} -E copy_if_different
    ${CMAKE_BINARY_DIR}/stub-static/bin/qxsfx ${QX_LINUX_STUB}
  USES_TERMINAL_BUILD ON)
