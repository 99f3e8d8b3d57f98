// SPDX-License-Identifier: BSD-2-Clause
#include "times.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>

namespace qxpack {

uint32_t ArchiveTime(int64_t seconds, bool* clamped) {
  const int64_t lowest = INT32_MIN;
  const int64_t highest = INT32_MAX;
  if (seconds < lowest || seconds > highest) *clamped = true;
  return static_cast<uint32_t>(static_cast<int32_t>(std::clamp(seconds, lowest, highest)));
}

std::optional<int64_t> ParseTime(const std::string& text) {
  std::string s = text.size() > 1 && text[0] == '@' ? text.substr(1) : text;
  if (!s.empty() && s.find_first_not_of("-0123456789") == std::string::npos &&
      s.find('-', 1) == std::string::npos) {
    errno = 0;
    char* end = nullptr;
    const long long v = strtoll(s.c_str(), &end, 10);
    if (errno == 0 && end && *end == 0) return v;
    return std::nullopt;
  }
  struct tm t {};
  int year, month, day, hour = 0, minute = 0, second = 0;
  char separator = 0;
  int fields = sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d", &year, &month, &day, &separator,
                      &hour, &minute, &second);
  if (!(fields == 3 || (fields == 7 && (separator == 'T' || separator == ' ')))) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60 ||
      hour < 0 || minute < 0 || second < 0) {
    return std::nullopt;
  }
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return static_cast<int64_t>(timegm(&t));
}

std::string FormatTime(uint32_t seconds) {
  const time_t t = static_cast<time_t>(static_cast<int32_t>(seconds));
  struct tm utc;
  if (!gmtime_r(&t, &utc)) return "?";
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  return text;
}

}  // namespace qxpack
