// SPDX-License-Identifier: BSD-2-Clause
// Looking inside without extracting: the list of the files, and the test of
// their data. Neither creates anything.
#include "archive/catalogue.h"
#include "archive/checks.h"
#include "console/console.h"
#include "console/messages.h"
#include "extract/extract.h"
#include "extract/paths.h"
#include "extract/streams.h"
#include "platform/platform.h"

namespace {

constexpr int32_t kSecondsPerDay = 86400;
constexpr uint32_t kBillion = 1000000000u;

// A date and a time of day in UTC.
struct CivilTime {
  int32_t year;
  uint32_t month, day, hour, minute, second;
};

// A catalogue time (seconds since 1970, read as signed) as a date of the
// Gregorian calendar, in 32-bit arithmetic alone (a 64-bit division would
// pull a runtime helper into the 32-bit Windows stub). The days are counted
// in eras of 400 years, each starting on 1 March, so that the leap day ends
// a year.
CivilTime ToCivil(uint32_t stored) {
  const int32_t t = static_cast<int32_t>(stored);
  int32_t days = t / kSecondsPerDay;
  int32_t rest = t % kSecondsPerDay;
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  const int32_t z = days + 719468;  // days since 0000-03-01
  const int32_t era = (z >= 0 ? z : z - 146096) / 146097;
  const uint32_t dayOfEra = static_cast<uint32_t>(z - era * 146097);
  const uint32_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const uint32_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const uint32_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  CivilTime c;
  c.day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
  c.month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
  c.year = static_cast<int32_t>(yearOfEra) + era * 400 + (c.month <= 2 ? 1 : 0);
  const uint32_t r = static_cast<uint32_t>(rest);
  c.hour = r / 3600;
  c.minute = r / 60 % 60;
  c.second = r % 60;
  return c;
}

// A count of bytes that may pass 2^32, kept as billions and the rest, so that
// it is written without a 64-bit division.
struct ByteCount {
  uint32_t billions;
  uint32_t rest;  // below a billion
};

void AddBytes(ByteCount* count, uint32_t n) {
  count->billions += n / kBillion;
  count->rest += n % kBillion;
  if (count->rest >= kBillion) {
    count->rest -= kBillion;
    ++count->billions;
  }
}

// Message `id` filled with `values`, the ones its text asks for, as a line
// of its own.
template <typename... Values>
void WriteMessageLine(UINT id, Values... values) {
  static char line[kMessageBufferSize + kOutputPathSize];
  LoadMessage(id, MessageBuffer, kMessageBufferSize);
  wsprintfA(line, MessageBuffer, values...);
  WriteLine(line);
}

}  // namespace

ResultCode ListAll(const char* root, bool quiet) {
  char* rootEnd;
  ResultCode code = PrepareRoot(&rootEnd, root);
  if (code != kResultOk) return code;
  FilePathCursor cursor;
  StartFilePaths(&cursor, rootEnd);
  ByteCount bytes = {0, 0};
  const uint32_t count = FileCount();
  for (uint32_t i = 0; i < count; ++i) {
    const FileRecord file = FileAt(i);
    code = ComposeFilePath(&cursor, file);
    if (code != kResultOk) return code;
    // A file without data is written empty, whatever its size says.
    const uint32_t size = file.packedSize == 0 ? 0 : file.originalSize;
    AddBytes(&bytes, size);
    if (quiet) continue;
    const CivilTime t = ToCivil(file.writeTime);
    static char line[kOutputPathSize + 64];
    wsprintfA(line, "%10u  %d-%02u-%02u %02u:%02u:%02u  %s", size, static_cast<int>(t.year),
              t.month, t.day, t.hour, t.minute, t.second, OutputPath());
    WriteLine(line);
  }
  char total[24];
  if (bytes.billions != 0) {
    wsprintfA(total, "%u%09u", bytes.billions, bytes.rest);
  } else {
    wsprintfA(total, "%u", bytes.rest);
  }
  WriteMessageLine(kMessageListTotals, count, static_cast<const char*>(total));
  return kResultOk;
}

ResultCode TestAll(const char* root, bool quiet) {
  char* rootEnd;
  ResultCode code = PrepareRoot(&rootEnd, root);
  if (code != kResultOk) return code;
  FilePathCursor cursor;
  StartFilePaths(&cursor, rootEnd);
  ShowStars(!quiet);
  StartStreams();
  uint32_t damaged = 0;
  const uint32_t count = FileCount();
  for (uint32_t i = 0; i < count; ++i) {
    const FileRecord file = FileAt(i);
    code = ComposeFilePath(&cursor, file);
    if (code != kResultOk) return code;
    if (!quiet) WriteLine(OutputPath());
    const uint32_t total = ProgressTotal(file);
    ShowProgress(total, 1);
    code = file.packedSize != 0 ? WriteFileData(nullptr, i) : kResultOk;
    if (code == kResultArchiveBroken) {
      // The bar ends where the damage was found; the test goes on with the
      // next file.
      if (!quiet) WriteConsoleText("\r\n");
      DropFileData(i);
      ++damaged;
      WriteMessageLine(kMessageDamaged, OutputPath());
      continue;
    }
    if (code != kResultOk) return code;
    EndProgress(total);
  }
  WriteMessageLine(HasDataChecks() ? kMessageTestedByChecks : kMessageTestedByDecoding, count,
                   damaged);
  return damaged != 0 ? kResultArchiveBroken : kResultOk;
}
