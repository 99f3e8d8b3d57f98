// SPDX-License-Identifier: BSD-2-Clause
// A double-byte locale for tests of character stepping: GBK, whose second
// bytes include 0x5C (the backslash) and which glibc can build on the spot.
#pragma once

#include <locale.h>
#include <stdlib.h>

#include <string>

namespace qxtest {

// Builds zh_CN.GBK into a private folder (once) and makes it the character
// locale. Returns false when the system cannot build it.
inline bool UseDoubleByteLocale() {
  static int state = 0;  // 0 untried, 1 built, -1 failed
  static std::string dir =
      std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/qx-test-locale";
  if (state == 0) {
    std::string command =
        "mkdir -p " + dir + " && localedef -i zh_CN -f GBK " + dir + "/zh_CN.GBK >/dev/null 2>&1";
    int r = system(command.c_str());
    (void)r;
    setenv("LOCPATH", dir.c_str(), 1);
    state = setlocale(LC_CTYPE, "zh_CN.GBK") ? 1 : -1;
  }
  return state == 1 && setlocale(LC_CTYPE, "zh_CN.GBK") != nullptr;
}

inline void UseDefaultLocale() {
  setlocale(LC_CTYPE, "C");
}

}  // namespace qxtest
