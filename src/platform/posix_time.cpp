// SPDX-License-Identifier: BSD-2-Clause
// Time of the POSIX layer: file times as the 64-bit Windows count of 100 ns
// intervals since 1601, converted from and to timespec.
#include "platform/posix_internal.h"

namespace posix {

namespace {

constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;

}  // namespace

FILETIME ToFileTime(const struct timespec& t) {
  int64_t count =
      static_cast<int64_t>(t.tv_sec) * 10000000 + t.tv_nsec / 100 + kUnixEpochAsFileTime;
  uint64_t u = static_cast<uint64_t>(count);
  return FILETIME{static_cast<DWORD>(u), static_cast<DWORD>(u >> 32)};
}

struct timespec ToTimespec(const FILETIME& f) {
  int64_t count =
      static_cast<int64_t>((static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime) -
      kUnixEpochAsFileTime;
  int64_t seconds = count / 10000000;
  int64_t rest = count % 10000000;
  if (rest < 0) {
    rest += 10000000;
    --seconds;
  }
  struct timespec t {};
  t.tv_sec = static_cast<time_t>(seconds);
  t.tv_nsec = static_cast<long>(rest * 100);
  return t;
}

}  // namespace posix
