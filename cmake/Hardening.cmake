# SPDX-License-Identifier: BSD-2-Clause
# qxpack with the hardening a distribution builds its programs with:
# fortified C library calls, a position-independent executable, and its
# relocations read-only and bound at start. (Not under the sanitizers, whose
# runtimes replace those calls; not in a Debug build, where fortifying needs
# the optimiser.) The stub keeps its own flags: it is size-optimised and, on
# Linux, statically linked.
if(NOT TARGET qxpack OR WIN32 OR QX_SANITIZE)
  return()
endif()
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)

# qxpack and the libraries it is made of.
set(qx_hardened qxpack qxpack_commands qx_toolkit qx_format qx_codec qx_cipher)
foreach(target ${qx_hardened})
  if(TARGET ${target})
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_compile_options(${target} PRIVATE
      $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>)
  endif()
endforeach()
target_link_options(qxpack PRIVATE -Wl,-z,relro,-z,now)
