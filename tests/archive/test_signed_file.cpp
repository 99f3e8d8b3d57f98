// SPDX-License-Identifier: BSD-2-Clause
// Where a signed Windows program's own bytes end: the certificate table that
// its security directory names, when that table lies behind every section's
// raw data and ends exactly at the file's end; nowhere (0) otherwise. Headers
// are built here field by field, for 32-bit (PE32) and 64-bit (PE32+)
// programs alike.
#include <stdint.h>

#include <gtest/gtest.h>

#include <vector>

#include "format/format.h"
#include "format/signed_file.h"

namespace {

constexpr uint32_t kPe = 0x80;          // where the PE signature stands
constexpr uint32_t kFileSize = 10000;   // of every file here
constexpr uint32_t kImageEnd = 0x1800;  // behind the last section's raw data

struct Headers {
  bool plus = false;  // PE32+
  uint32_t directoryCount = 16;
  uint32_t tableStart = 9000;
  uint32_t tableSize = 1000;

  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> b(kHeaderPageSize, 0);
    b[0] = 'M';
    b[1] = 'Z';
    StoreU32(&b[0x3C], kPe);
    StoreU32(&b[kPe], 0x00004550);
    const uint16_t optionalSize = plus ? 240 : 224;
    StoreU16(&b[kPe + 6], 2);  // sections
    StoreU16(&b[kPe + 20], optionalSize);
    const uint32_t optional = kPe + 24;
    StoreU16(&b[optional], plus ? 0x20B : 0x10B);
    const uint32_t directories = optional + (plus ? 112 : 96);
    StoreU32(&b[directories - 4], directoryCount);
    StoreU32(&b[directories + 32], tableStart);
    StoreU32(&b[directories + 36], tableSize);
    // .text at 0x400 (0x800 bytes), .data at 0x1000 (0x800 bytes).
    const uint32_t sections = optional + optionalSize;
    StoreU32(&b[sections + 16], 0x800);
    StoreU32(&b[sections + 20], 0x400);
    StoreU32(&b[sections + 40 + 16], 0x800);
    StoreU32(&b[sections + 40 + 20], 0x1000);
    return b;
  }
};

TEST(CertificateTable, FoundOnlyWhenItFollowsTheImageAndEndsTheFile) {
  struct Case {
    const char* what;
    Headers headers;
    uint32_t start;
  } cases[] = {
      {"a table ending the file", {}, 9000},
      {"a table right behind the image", {false, 16, kImageEnd, kFileSize - kImageEnd}, kImageEnd},
      {"no table", {false, 16, 0, 0}, 0},
      {"a table of no bytes at the end", {false, 16, kFileSize, 0}, 0},
      {"a table ending before the file's end", {false, 16, 9000, 999}, 0},
      {"a table reaching past the file's end", {false, 16, 9000, 1001}, 0},
      {"a table starting past the file's end", {false, 16, kFileSize + 8, 8}, 0},
      {"a table whose end wraps around to the file's end",
       {false, 16, 0xFFFFFF00u, kFileSize + 0x100},
       0},
      {"a table over the last section", {false, 16, kImageEnd - 1, kFileSize - kImageEnd + 1}, 0},
      {"a table over the first section", {false, 16, 0x400, kFileSize - 0x400}, 0},
      {"too few directories to hold the security directory", {false, 4, 9000, 1000}, 0},
  };
  for (const bool plus : {false, true}) {
    for (Case c : cases) {
      SCOPED_TRACE(std::string(c.what) + (plus ? " (PE32+)" : " (PE32)"));
      c.headers.plus = plus;
      const std::vector<uint8_t> b = c.headers.Bytes();
      EXPECT_EQ(CertificateTableStart(b.data(), kHeaderPageSize, kFileSize), c.start);
    }
  }
}

TEST(CertificateTable, HeadersThatAreNoPeHeaders) {
  const std::vector<uint8_t> good = Headers{}.Bytes();
  ASSERT_EQ(CertificateTableStart(good.data(), kHeaderPageSize, kFileSize), 9000u);
  struct Case {
    const char* what;
    uint32_t at;
    uint32_t value;
    uint32_t available;
  } cases[] = {
      {"no MS-DOS signature", 0, 0x5A4E, kHeaderPageSize},
      {"no PE signature", kPe, 0x00004551, kHeaderPageSize},
      {"the PE signature's offset past the headers", 0x3C, kHeaderPageSize - 100, kHeaderPageSize},
      {"the PE signature's offset far past them", 0x3C, 0xFFFFFFF0u, kHeaderPageSize},
      {"headers cut short before the security directory", 0x3C, kPe, kPe + 100},
      {"headers cut short before the section table", 0x3C, kPe, kPe + 300},
      {"the section table reaching past the headers", kPe + 20, 0xFFF0, kHeaderPageSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b = good;
    if (c.at == 0) {
      StoreU16(&b[0], static_cast<uint16_t>(c.value));
    } else if (c.at == kPe + 20) {
      StoreU16(&b[c.at], static_cast<uint16_t>(c.value));
    } else {
      StoreU32(&b[c.at], c.value);
    }
    EXPECT_EQ(CertificateTableStart(b.data(), c.available, kFileSize), 0u);
  }
}

}  // namespace
