// SPDX-License-Identifier: BSD-2-Clause
// Helpers of the archive tests: byte patching, and loading a written archive
// through the stub's catalogue loader with typed input.
#pragma once

#include <stdint.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "archive/catalogue.h"
#include "archive/header.h"
#include "console/console.h"
#include "format/format.h"
#include "platform/platform.h"
#include "support/std_redirect.h"
#include "support/temp_dir.h"
#include "toolkit/writer.h"

using Bytes = std::vector<uint8_t>;

inline Bytes ToBytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

inline void PutU16(Bytes& bytes, uint32_t offset, uint16_t value) {
  StoreU16(bytes.data() + offset, value);
}
inline void PutU32(Bytes& bytes, uint32_t offset, uint32_t value) {
  StoreU32(bytes.data() + offset, value);
}
inline uint16_t GetU16(const Bytes& bytes, uint32_t offset) {
  return LoadU16(bytes.data() + offset);
}
inline uint32_t GetU32(const Bytes& bytes, uint32_t offset) {
  return LoadU32(bytes.data() + offset);
}

// Replaces bytes [begin, end) with `with`. What follows moves; only the
// positions of file data refer to it, and the loader never reads those.
inline void Splice(Bytes& bytes, uint32_t begin, uint32_t end, const Bytes& with) {
  bytes.erase(bytes.begin() + begin, bytes.begin() + end);
  bytes.insert(bytes.begin() + begin, with.begin(), with.end());
}

// The 40 bytes of a file record, to compare records whole.
inline Bytes RecordBytes(const FileRecord& r) {
  Bytes b(kFileRecordSize);
  StoreFileRecord(b.data(), r);
  return b;
}

inline size_t CountOf(std::string_view text, std::string_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

constexpr std::string_view kKeyWrongLine = "The key is not correct.";
constexpr std::string_view kPasswordWrongLine = "The password is not correct.";

// Each case writes a self-extracting file (a 4-byte stub, the archive, the
// trailer), hands it to the loader as the stub's own file with `input` as
// standard input, and keeps the loaded catalogue until the next load or the
// end of the test.
class LoaderTest : public ::testing::Test {
 protected:
  void TearDown() override { Release(); }

  ResultCode Load(const ArchiveImage& image, std::string_view input = "") {
    Release();
    const Bytes stub = ToBytes("STUB");
    const std::string path = dir_.Write("self.exe", AppendToStub(stub, image));
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    BeginReadAhead(file);
    qxtest::StdRedirect console{std::string(input)};
    const ResultCode code = LoadCatalogue();
    output_ = console.Output();
    return code;
  }

  void Release() {
    FreeCatalogue();
    CloseArchiveFile();
  }

  TempDir dir_;
  std::string output_;  // what the last load wrote to standard output
};
