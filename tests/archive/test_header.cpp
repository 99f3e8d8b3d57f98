// SPDX-License-Identifier: BSD-2-Clause
// Locating the archive through the trailer and checking its header.
#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/header.h"
#include "format/format.h"
#include "support/temp_dir.h"

namespace {

class HeaderTest : public ::testing::Test {
 protected:
  void TearDown() override { CloseArchiveFile(); }

  // Adopts `bytes` as the stub's own file.
  void Open(const std::vector<uint8_t>& bytes) {
    CloseArchiveFile();
    std::string path = dir_.Write("self.exe", bytes);
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    BeginReadAhead(file);
  }

  TempDir dir_;
};

TEST_F(HeaderTest, FileShorterThanTheTrailerIsASystemError) {
  for (size_t size : {0u, 1u, 3u}) {
    Open(std::vector<uint8_t>(size, 0x51));
    EXPECT_EQ(LocateArchive(), 100) << size;
  }
}

TEST_F(HeaderTest, ChecksComeInOrder) {
  // stub "ABCD", then a header, then the catalogue, then the trailer.
  auto file = [](uint8_t flags, uint16_t magic, uint32_t headerLength, size_t extra) {
    // Laid out in one vector of the final size: growing a 4-byte vector by
    // insert() trips a false -Warray-bounds in GCC 12's inlined copy.
    std::vector<uint8_t> bytes(4 + kArchiveHeaderSize + extra + 4, 0x77);
    memcpy(bytes.data(), "ABCD", 4);
    StoreArchiveHeader(bytes.data() + 4,
                       ArchiveHeader{flags, 0xFF, 0xBF, 0xFF, magic, headerLength});
    const uint8_t trailer[4] = {4, 0, 0, 0};
    memcpy(bytes.data() + bytes.size() - 4, trailer, 4);
    return bytes;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int header;   // ReadArchiveHeader's result
    int skip;     // SkipToCatalogue's result when the header is fine
    uint32_t at;  // the file position after the skip
  } cases[] = {
      {"plain, catalogue right behind", file(0x50, kArchiveMagic, 10, 0), 0, 0, 14},
      {"unread bits set", file(0x57, kArchiveMagic, 12, 2), 0, 0, 16},
      {"wrong magic before wrong version", file(0x40, 0x1234, 10, 0), 3, 0, 0},
      {"version 4", file(0x40, kArchiveMagic, 10, 0), 3, 0, 0},
      {"version 6", file(0x60, kArchiveMagic, 10, 0), 3, 0, 0},
      {"key-check block read", file(0x58, kArchiveMagic, 26, 16), 0, 0, 30},
      {"header region ends inside the stub", file(0x50, kArchiveMagic, 8, 0), 0, 0, 12},
      {"header region ends before the file", file(0x50, kArchiveMagic, 0xFFFFFFF0u, 0), 0, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open(c.bytes);
    ASSERT_EQ(LocateArchive(), 0);
    EXPECT_EQ(ArchiveBase(), 4u);
    EXPECT_EQ(ReadArchiveHeader(), c.header);
    if (c.header != 0) continue;
    EXPECT_EQ(SkipToCatalogue(), c.skip);
    if (c.skip == 0) {
      EXPECT_EQ(ArchivePosition(), c.at);
    }
  }
}

}  // namespace
