// SPDX-License-Identifier: BSD-2-Clause
#include "times.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

namespace qxpack {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar; a
// day past the month's end counts on into the next month.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  // Shifting January and February into the previous year starts each year on 1 March, so a leap
  // day falls at the end of its year. Trace for 1970-01-01: year becomes 1969, era 4, yearOfEra
  // 369, dayOfYear 306, dayOfEra 135080, and 4 * 146097 + 135080 - 719468 gives 0.
  year -= month <= 2 ? 1 : 0;
  // Floors the division for negative years, so year -1 lands in era -1 rather than era 0.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  // Counts days from 1 March: March gives 0, and January gives (153 * 10 + 2) / 5 = 306.
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

struct Civil {
  int64_t year;
  int month;
  int day;
};

// The date of a count of days since 1970-01-01.
Civil CivilFromDays(int64_t days) {
  days += 719468;
  // Floors for days before the epoch, as in DaysFromCivil.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  // Index 0 is March, so indexes 10 and 11 are January and February, which belong to the next
  // calendar year; that is why a year is added on the next line.
  const int month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace

uint32_t ArchiveTime(int64_t seconds, bool* clamped) {
  const int64_t lowest = INT32_MIN;
  const int64_t highest = INT32_MAX;
  // Only ever sets *clamped, never clears it, so the caller starts it at false, and one flag can
  // gather several times.
  if (seconds < lowest || seconds > highest) *clamped = true;
  // Values below zero are stored in two's complement: -1 becomes 0xFFFFFFFF, and 2^31 is first
  // clamped to INT32_MAX.
  return static_cast<uint32_t>(static_cast<int32_t>(std::clamp(seconds, lowest, highest)));
}

std::optional<int64_t> ParseTime(const std::string& text) {
  std::string s = text.size() > 1 && text[0] == '@' ? text.substr(1) : text;
  // Allows only digits, with at most a leading minus. A lone "-" still fails, because strtoll
  // stops before it and *end is not 0.
  if (!s.empty() && s.find_first_not_of("-0123456789") == std::string::npos &&
      s.find('-', 1) == std::string::npos) {
    errno = 0;
    char* end = nullptr;
    const long long v = strtoll(s.c_str(), &end, 10);
    // An overflowing count sets ERANGE and gives nullopt.
    if (errno == 0 && end && *end == 0) return v;
    return std::nullopt;
  }
  int year, month, day, hour = 0, minute = 0, second = 0;
  char separator = 0;
  // Parses the unstripped text. A partial time gives 4 to 6 fields and is refused.
  int fields = sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d", &year, &month, &day, &separator,
                      &hour, &minute, &second);
  if (!(fields == 3 || (fields == 7 && (separator == 'T' || separator == ' ')))) {
    return std::nullopt;
  }
  // Second 60 is let through. Day 31 is accepted for every month, so 2023-02-31 comes out as
  // 2023-03-03.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60 ||
      hour < 0 || minute < 0 || second < 0) {
    return std::nullopt;
  }
  return DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
}

std::string FormatTime(uint32_t seconds) {
  const int64_t t = static_cast<int32_t>(seconds);
  int64_t days = t / kSecondsPerDay;
  int64_t rest = t % kSecondsPerDay;
  // Division truncates toward zero: -1 gives days 0 and rest -1, corrected to day -1 and 86399,
  // which is 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  const Civil date = CivilFromDays(days);
  char text[48];
  snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d:%02d", static_cast<long long>(date.year),
           date.month, date.day, static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
           static_cast<int>(rest % 60));
  return text;
}

}  // namespace qxpack
