// SPDX-License-Identifier: BSD-2-Clause
// What the tools' reader makes of a whole self-extracting file, read as
// `qxpack test` reads it: the key and the password tried from the lines of
// a console script (as the stub would be typed them), then the names, the
// tables and every file's data. For the tests and the fuzzer that hold the
// reader against the stub.
#pragma once

#include <stdint.h>

#include <span>
#include <string>
#include <string_view>

#include "toolkit/reader.h"

namespace qxtest {

struct ReaderVerdict {
  enum Kind { kAccepted, kBroken, kLocked } kind;
  std::string why;  // kBroken: what the reader said; kLocked: which secret no line opened
  // The reader found no archive where the trailer points and read the file
  // as an archive on its own (one without a stub), which the stub never does.
  bool onItsOwn = false;
};

inline ReaderVerdict ReadLikeTheStub(std::span<const uint8_t> file, std::string_view script) {
  // The lines typed, without their line ends.
  auto opens = [&](auto&& tryLine) {
    for (size_t from = 0; from < script.size();) {
      size_t end = script.find('\n', from);
      if (end == std::string_view::npos) end = script.size();
      std::string_view line = script.substr(from, end - from);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      from = end + 1;
      if (tryLine(line)) return true;
    }
    return false;
  };
  bool onItsOwn = false;
  try {
    ArchiveReader reader(file);
    onItsOwn = !reader.selfExtracting() && file.size() >= kTrailerSize &&
               LoadU32(file.data() + file.size() - kTrailerSize) != 0;
    if (reader.keyEncrypted() && !opens([&](std::string_view l) { return reader.TryKey(l); })) {
      return {ReaderVerdict::kLocked, "key", onItsOwn};
    }
    reader.ReadNames();
    if (reader.hasPassword() && !opens([&](std::string_view l) { return reader.TryPassword(l); })) {
      return {ReaderVerdict::kLocked, "password", onItsOwn};
    }
    reader.ReadTables();
    reader.ForEachFile(
        [&](const ArchiveEntry& f) { reader.ReadData(f, [](std::span<const uint8_t>) {}); });
  } catch (const ArchiveBroken& e) {
    return {ReaderVerdict::kBroken, e.what(), onItsOwn};
  }
  return {ReaderVerdict::kAccepted, "", onItsOwn};
}

}  // namespace qxtest
