// SPDX-License-Identifier: BSD-2-Clause
// The folder path of a folder identifier, found in the loaded catalogue's
// tree: the first folder with that identifier in a depth-first walk in
// pre-order from record 0; 3 when the tree does not hold it; the code of
// what broke the walk when it breaks first (3, or 100 for a path too long). Trees with loops, links
// past the table, repeated identifiers and names the rule refuses are compared with a plain
// recursive walk that follows that definition word for word.
#include <stdint.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/archive_test_util.h"
#include "archive/catalogue.h"
#include "extract/paths.h"
#include "format/name_rule.h"
#include "platform/platform.h"
#include "support/writer_hooks.h"
#include "toolkit/chunk_encoder.h"

namespace {

// The definition: a walk that visits at most FolderCount() records, writing
// each name behind its parent's and stopping at the first match. Find gives
// 1 when found, 0 when the walk ends without it, or the code of what broke
// the walk.
class Reference {
 public:
  explicit Reference(size_t room) : room_(room), visitsLeft_(FolderCount()) {}

  int Find(uint32_t index, uint16_t id, const std::string& prefix) {
    for (;;) {
      if (index >= FolderCount() || visitsLeft_ == 0) return kResultArchiveBroken;
      --visitsLeft_;
      const FolderRecord record = FolderAt(index);
      const char* name = ResolveName(record.name);
      if (!name || !NameStaysInside(name, NextByte, static_cast<NameRules>(QX_NAME_RULES)))
        return kResultArchiveBroken;
      const std::string path = prefix + name + QX_PATH_SEPARATOR_TEXT;
      if (path.size() + 1 > room_) return kResultSystemError;
      if (record.folderId == id) {
        found = path;
        return 1;
      }
      if (record.firstChild != 0) {
        const int r = Find(record.firstChild, id, path);
        if (r != 0) return r;
      }
      if (record.nextSibling == 0) return 0;
      index = record.nextSibling;
    }
  }

  std::string found;

 private:
  size_t room_;
  uint32_t visitsLeft_;
};

class FolderPathTest : public LoaderTest {};

// Stored folder records, patched in place: decoded byte d of the run.
void PatchFolderRun(ArchiveImage& image, uint32_t d, uint32_t value, uint32_t width) {
  const RunLayout& run = image.layout.folderRun;
  for (uint32_t i = 0; i < width; ++i) {
    uint32_t start = 0;
    for (const ChunkLayout& c : run.chunks) {
      if (d + i < start + c.plainSize) {
        const uint8_t plain = static_cast<uint8_t>(value >> (8 * i));
        StoreChunk(&plain, 1,
                   &image.bytes[run.offset + c.offset + kChunkWordSize + (d + i - start)]);
        break;
      }
      start += c.plainSize;
    }
  }
}

TEST_F(FolderPathTest, AgreesWithTheWalkOnBrokenTrees) {
  std::mt19937 random(20261213);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    ArchiveDescription d;
    d.storeOnly = true;
    const WriterTakesAnyName anyName;
    d.poolEntryLimit = 128;
    const uint32_t count = 1 + random() % 12;
    for (uint32_t i = 0; i < count; ++i) {
      const int parent = i == 0 ? -1 : static_cast<int>(random() % (i + 1)) - 1;
      std::string name =
          random() % 2 ? "n" + std::to_string(i) : std::string(1 + random() % 90, 'x');
      if (random() % 10 == 0) name = "..";
      d.folders.push_back({name, parent});
    }
    ArchiveImage image = BuildArchive(d);
    // Break links, identifiers and names at random.
    const uint32_t breaks = random() % 4;
    for (uint32_t b = 0; b < breaks; ++b) {
      const uint32_t record = random() % count;
      switch (random() % 4) {
        case 0:
          PatchFolderRun(image, record * kFolderRecordSize + 6, random() % (count + 2), 2);
          break;
        case 1:
          PatchFolderRun(image, record * kFolderRecordSize + 8, random() % (count + 2), 2);
          break;
        case 2:
          PatchFolderRun(image, record * kFolderRecordSize, 1 + random() % (count + 1), 2);
          break;
        default:
          PatchFolderRun(image, record * kFolderRecordSize + 2, random(), 4);
          break;
      }
    }
    RefreshChecks(image);
    ASSERT_EQ(Load(image), kResultOk);
    char* rootEnd;
    ASSERT_EQ(PrepareRoot(&rootEnd), kResultOk);
    const std::string root(OutputPath(), rootEnd);
    for (uint32_t id = 0; id <= count + 1; ++id) {
      SCOPED_TRACE(id);
      Reference reference(kOutputPathSize - root.size());
      const int walked = reference.Find(0, static_cast<uint16_t>(id), "");
      const ResultCode expected = walked == 1   ? kResultOk
                                  : walked == 0 ? kResultArchiveBroken
                                                : walked;
      *rootEnd = 0;
      EXPECT_EQ(BuildFolderPath(static_cast<uint16_t>(id), rootEnd), expected);
      if (expected == kResultOk) {
        EXPECT_EQ(std::string(rootEnd), reference.found);
      }
    }
  }
}

}  // namespace
