// SPDX-License-Identifier: BSD-2-Clause
// Times as the archive holds them (signed 32-bit counts of seconds since
// 1970, UTC) and as qxpack reads and shows them.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>

namespace qxpack {

// `seconds` as the catalogue holds it: the stub reads the catalogue's times
// as signed 32-bit counts (1901-12-13 to 2038-01-19). A time outside that
// is moved to the nearest end and sets *clamped.
uint32_t ArchiveTime(int64_t seconds, bool* clamped);

// A time given on the command line: seconds since 1970 ("1700000000" or
// "@1700000000") or a UTC date "YYYY-MM-DD" with an optional time
// "THH:MM:SS" (or " HH:MM:SS"). nullopt when it is neither.
std::optional<int64_t> ParseTime(const std::string& text);

// "2024-05-01 10:00:00" (UTC) for a catalogue time (read as a signed 32-bit
// count, as the stub reads it).
std::string FormatTime(uint32_t seconds);

}  // namespace qxpack
