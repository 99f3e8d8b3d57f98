// SPDX-License-Identifier: BSD-2-Clause
// Catalogue times and the system's file times.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;  // 1970-01-01 in file time
constexpr int64_t kFileTimePerSecond = 10000000;

// A catalogue time (seconds since 1970, read as signed) as a file time.
inline FILETIME ToFileTime(uint32_t seconds) {
  int64_t count = static_cast<int64_t>(static_cast<int32_t>(seconds)) * kFileTimePerSecond +
                  kUnixEpochAsFileTime;
  uint64_t u = static_cast<uint64_t>(count);
  FILETIME t;
  t.dwLowDateTime = static_cast<DWORD>(u);
  t.dwHighDateTime = static_cast<DWORD>(u >> 32);
  return t;
}
