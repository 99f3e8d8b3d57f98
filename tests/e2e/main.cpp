// SPDX-License-Identifier: BSD-2-Clause
// The end-to-end tests take the stub to run from their command line, so one
// test program serves every stub:
//   --stub=PATH         the stub executable (QX_STUB)
//   --runner=PATH       the program that runs it, e.g. Wine (QX_STUB_RUNNER)
//   --wineprefix=PATH   the Wine prefix to use (WINEPREFIX)
//   --emulator=PATH     the program that runs a Linux stub built for another
//                       processor, e.g. qemu-i386 (QX_STUB_EMULATOR)
//   --stub-locale=NAME  a double-byte locale for the tests that ask for one
//                       (QX_STUB_LOCALE)
//   --code-page-probe=PATH  a Windows program built for the stub's processor
//                       that runs the stub on a console whose code page it
//                       set (QX_CODE_PAGE_PROBE)
//   --std-handles-launcher=PATH  a Windows program built for the stub's
//                       processor that starts it without standard handles
//                       (QX_STD_HANDLES_LAUNCHER)
//   --qxpack=PATH       the qxpack to test in place of the host build's, e.g.
//                       qxpack.exe (QX_QXPACK_EXE)
//   --qxpack-runner=PATH     what runs it, e.g. wine64 (QX_QXPACK_RUNNER)
//   --qxpack-wineprefix=PATH the Wine prefix it runs in (QX_QXPACK_WINEPREFIX)
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const struct {
    const char* flag;
    const char* variable;
  } options[] = {{"--stub=", "QX_STUB"},
                 {"--runner=", "QX_STUB_RUNNER"},
                 {"--wineprefix=", "WINEPREFIX"},
                 {"--emulator=", "QX_STUB_EMULATOR"},
                 {"--stub-locale=", "QX_STUB_LOCALE"},
                 {"--code-page-probe=", "QX_CODE_PAGE_PROBE"},
                 {"--std-handles-launcher=", "QX_STD_HANDLES_LAUNCHER"},
                 {"--qxpack=", "QX_QXPACK_EXE"},
                 {"--qxpack-runner=", "QX_QXPACK_RUNNER"},
                 {"--qxpack-wineprefix=", "QX_QXPACK_WINEPREFIX"}};
  for (int i = 1; i < argc; ++i) {
    for (const auto& o : options) {
      size_t n = strlen(o.flag);
      if (strncmp(argv[i], o.flag, n) == 0) setenv(o.variable, argv[i] + n, 1);
    }
  }
  return RUN_ALL_TESTS();
}
