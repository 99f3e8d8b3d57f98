// SPDX-License-Identifier: BSD-2-Clause
// Tables the archive cannot hold are refused before they are allocated: the
// rest of the file must be able to hold a table's run, and the run's chunks
// (at most 32768 decoded bytes each, at most 248 per data byte) must be able
// to decode to the table's size. A small archive therefore never makes
// the loader allocate memory its own bytes cannot fill. Nor may a name pool
// or a file table decode to more than real ones pack to (a fixed multiple
// of their bytes), however densely the codec could fill them.
#include <stdint.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "archive/archive_test_util.h"
#include "archive/catalogue.h"
#include "archive/framing.h"
#include "codec/fldc4.h"
#include "format/format.h"
#include "support/codec_model.h"
#include "support/hostile_archives.h"
#include "support/platform_hooks.h"
#include "toolkit/chunk_encoder.h"
#include "toolkit/reader.h"
#include "toolkit/writer.h"

namespace {

class CatalogueBoundsTest : public LoaderTest {};

ArchiveDescription Small(bool keyed) {
  ArchiveDescription d;
  if (keyed) d.key = "k";
  d.storeOnly = true;
  d.folders = {{"a"}, {"b", 0}};
  d.files = {{"one", 1, Bytes(3, 1)}, {"two", -1}};
  return d;
}

TEST_F(CatalogueBoundsTest, RefusedBeforeTheyAreAllocated) {
  struct Case {
    const char* what;
    bool keyed;
    std::function<void(ArchiveImage&)> change;
    uint64_t tableSize;  // what the refused table would have taken
  };
  const Case cases[] = {
      {"poolCount 65535: the entries' sizes alone need more than the file", false,
       [](ArchiveImage& a) { PutU16(a.bytes, a.layout.poolOffset, 0xFFFF); }, 0},
      {"a keyed entry whose ciphertext runs past the end of the file", true,
       [](ArchiveImage& a) { PutU16(a.bytes, a.layout.poolEntries[0].offset + 2, 0xFFF0); }, 0},
      {"folderCount 65535 in a file of a few hundred bytes", false,
       [](ArchiveImage& a) { PutU16(a.bytes, a.layout.folderTableOffset, 0xFFFF); },
       65535 * kFolderRecordSize},
      {"fileCount 2 with framedTotal 0", false,
       [](ArchiveImage& a) { PutU32(a.bytes, a.layout.fileTableOffset + 4, 0); }, 0},
      {"framedTotal past the end of the file", false,
       [](ArchiveImage& a) { PutU32(a.bytes, a.layout.fileTableOffset + 4, 100000); }, 0},
      {"a fileCount no run in the rest of the file can decode to", true,
       [](ArchiveImage& a) { PutU32(a.bytes, a.layout.fileTableOffset, 1000000); },
       1000000 * kFileRecordSize},
      {"a fileCount seven chunks cannot decode to, with framedTotal 21 (seven chunks)", false,
       [](ArchiveImage& a) {
         Bytes filler(40000, 0);  // the rest of the file could hold more chunks
         a.bytes.insert(a.bytes.end(), filler.begin(), filler.end());
         PutU32(a.bytes, a.layout.fileTableOffset, 5800);  // 232000 bytes > 7 x 32768
         PutU32(a.bytes, a.layout.fileTableOffset + 4, 21);
       },
       5800 * kFileRecordSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveImage image = BuildArchive(Small(c.keyed));
    c.change(image);
    PlatformResetLargestAllocation();
    EXPECT_EQ(Load(image, c.keyed ? "k\n" : ""), kResultArchiveBroken);
    if (c.tableSize != 0) {
      EXPECT_LT(PlatformLargestAllocation(), c.tableSize);
    }
  }
}

// Catalogues that decode to far more than real ones pack to (a name pool of
// unnamed entries of zeros, a file table of records alike), each at the
// codec's densest, are refused before what they claim is allocated: the
// loader allocates no more than the codec model and a fixed multiple of the
// file's bytes, far less than the tables the archive claims.
TEST_F(CatalogueBoundsTest, BombsAreRefusedWithinAFixedMultipleOfTheirBytes) {
  struct Case {
    const char* what;
    ArchiveImage image;
    const char* input;
    uint64_t claimed;  // the decoded bytes the bomb claims
  };
  const Case cases[] = {
      {"64 unnamed pool entries of 65535 zero bytes", qxtest::NamePoolBomb(64, false), "",
       64 * kMaxPoolEntryBytes},
      {"64 unnamed pool entries of 65535 zero bytes, keyed", qxtest::NamePoolBomb(64, true), "k\n",
       64 * kMaxPoolEntryBytes},
      {"a file table of 100000 records alike", qxtest::FileTableBomb(100000), "",
       100000 * kFileRecordSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GT(c.claimed, 200 * c.image.bytes.size());  // as dense as the codec allows
    PlatformResetLargestAllocation();
    EXPECT_EQ(Load(c.image, c.input), kResultArchiveBroken);
    const uint64_t allocated = PlatformTotalAllocation() - kCodecModelSize;
    EXPECT_LE(allocated, kNamePoolExpansion * c.image.bytes.size() + 2 * kCatalogueSlack);
    EXPECT_LT(allocated, c.claimed / 4);
  }
}

// The limits leave room for the densest catalogues real trees make: names
// of 255 bytes alike but for their last digits, and empty files alike but
// for their names. The stub's loader reads them whole, and so does the
// tools' reader where the names fit a path the stub writes.
TEST_F(CatalogueBoundsTest, DensestRealCataloguesAreRead) {
  struct Case {
    const char* what;
    std::function<std::string(int)> name;
    int files;
    bool readerTakes = true;  // false: names longer than any path the stub writes
  };
  const Case cases[] = {
      {"4000 names of 255 bytes alike but for their last five digits",
       [](int i) {
         char digits[8];
         snprintf(digits, sizeof digits, "%05d", i);
         return std::string(250, 'a') + digits;
       },
       4000},
      {"100000 empty files in one folder", [](int i) { return "f" + std::to_string(i); }, 100000},
      // Denser than the readers take, coded as a whole: the writer stores
      // the chunks that would decode to too much.
      {"3000 names of 700 bytes alike but for their last five digits",
       [](int i) {
         char digits[8];
         snprintf(digits, sizeof digits, "%05d", i);
         return std::string(695, 'a') + digits;
       },
       3000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveDescription d;
    d.folders = {{"folder"}};
    for (int i = 0; i < c.files; ++i) d.files.push_back({c.name(i), 0});
    const ArchiveImage image = BuildArchive(d);
    EXPECT_EQ(Load(image), kResultOk);
    EXPECT_EQ(FileCount(), static_cast<uint32_t>(c.files));
    ArchiveReader reader(std::span<const uint8_t>(image.bytes));
    reader.ReadNames();
    if (!c.readerTakes) {
      EXPECT_THROW(reader.ReadTables(), ArchiveBroken);
      continue;
    }
    reader.ReadTables();
    EXPECT_EQ(reader.fileCount(), static_cast<size_t>(c.files));
  }
}

// A file table whose run decodes to fewer bytes than fileCount x 40 would
// leave records of zeros, each naming the pool's first text: broken.
TEST_F(CatalogueBoundsTest, FileTableShortOfItsCount) {
  ArchiveImage image = BuildArchive(Small(false));
  PutU32(image.bytes, image.layout.fileTableOffset, 3);
  EXPECT_EQ(Load(image), kResultArchiveBroken);
}

// The bound never refuses what a run can hold: a stored byte yields one
// byte, a coded byte at most 248. The densest chunk the encoder makes (a run
// of one byte value) stays below it.
TEST(MostDecodedFrom, BoundsTheDensestChunk) {
  EXPECT_EQ(MostDecodedFrom(0), 0u);
  EXPECT_EQ(MostDecodedFrom(1), 248u);
  EXPECT_EQ(MostDecodedFrom(0xFFFFFFFFu), uint64_t{0xFFFFFFFF} * 248);
  const Bytes zeros(kChunkMaxSize, 0);
  Bytes coded(kChunkMaxSize);
  ChunkEncoder encoder;
  const size_t n = encoder.EncodeCoded(zeros.data(), zeros.size(), coded.data(), coded.size());
  ASSERT_GT(n, 0u);
  uint8_t out[kChunkMaxSize];
  uint16_t outLength = 0;
  ASSERT_EQ(DecodeBlock(NewCodecModel().get(), coded.data(), out, static_cast<uint32_t>(n),
                        &outLength, 0),
            0);
  EXPECT_EQ(outLength, kChunkMaxSize);
  EXPECT_LE(uint64_t{outLength}, MostDecodedFrom(n));
}

// The stub's model comes through the platform's allocation; when that fails
// the result is 6 and no model is held, so coded chunks are refused.
TEST(InitCodec, FailedAllocationLeavesNoModel) {
  ASSERT_EQ(InitCodec(), 0);
  PlatformFailAllocationsAfter(0);
  EXPECT_EQ(InitCodec(), 6);
  PlatformFailAllocationsAfter(-1);
  const uint8_t coded[] = {0x42, 0x43, 0x00, 0x80};  // "AB"
  const ChunkWord word{false, sizeof coded};
  uint8_t out[kChunkMaxSize];
  uint16_t outLength = 0;
  EXPECT_EQ(DecodeChunk(coded, word, out, &outLength), 1);

  ASSERT_EQ(InitCodec(), 0);
  ASSERT_EQ(DecodeChunk(coded, word, out, &outLength), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), outLength), "AB");
}

}  // namespace
