// SPDX-License-Identifier: BSD-2-Clause
// The read-ahead, the one reader of the archive file: what it hands out is
// the file's bytes at the reading position, across its buffer's end, with
// seeks inside and outside what it holds, and the tap sees every consumed
// byte once, in file order, as stored.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/read_ahead.h"
#include "support/temp_dir.h"

namespace {

std::vector<uint8_t> g_tapped;
void Tap(const uint8_t* bytes, uint32_t size) {
  g_tapped.insert(g_tapped.end(), bytes, bytes + size);
}

class ReadAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes_.resize(3 * kReadAheadSize + 1234);
    uint32_t x = 12345;
    for (uint8_t& b : bytes_) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
    const std::string path = dir_.Write("self.exe", bytes_);
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    BeginReadAhead(file);
    g_tapped.clear();
  }
  void TearDown() override { CloseArchiveFile(); }

  std::vector<uint8_t> At(uint32_t offset, uint32_t size) const {
    return std::vector<uint8_t>(bytes_.begin() + offset, bytes_.begin() + offset + size);
  }

  TempDir dir_;
  std::vector<uint8_t> bytes_;
};

// Each step positions reading (or not), then asks for bytes: ReadAhead's
// pointer, or ReadArchiveBytes's copy (small, across the buffer's end, and
// large enough to go straight to the destination).
TEST_F(ReadAheadTest, HandsOutTheFilesBytesWhereverReadingStands) {
  struct Step {
    const char* what;
    int64_t seek;  // -1: go on where reading stands
    uint32_t size;
    bool copy;
  } steps[] = {
      {"a few bytes at the start", 0, 12, false},
      {"behind them, copied", -1, 4, true},
      {"up to 20 bytes before the buffer's end", -1, kReadAheadSize - 36, false},
      {"across the buffer's end", -1, 40, false},
      {"copied across the buffer's end", kReadAheadSize * 2 - 10, 30, true},
      {"back inside what is held", kReadAheadSize * 2 - 10, 10, false},
      {"a whole buffer, not at its start", 1000, kReadAheadSize, false},
      {"large copy behind a few held bytes", 3000, 100000, true},
      {"backwards, outside what is held", 5, 2, true},
      {"the file's last bytes", 3 * kReadAheadSize + 1234 - 7, 7, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.seek >= 0) {
      ASSERT_EQ(SeekArchive(static_cast<uint32_t>(step.seek)), 0);
    }
    const uint32_t at = ArchivePosition();
    std::vector<uint8_t> got(step.size);
    if (step.copy) {
      ASSERT_EQ(ReadArchiveBytes(got.data(), step.size), 0);
    } else {
      const uint8_t* bytes;
      uint32_t held;
      ASSERT_EQ(ReadAhead(step.size, &bytes, &held), 0);
      ASSERT_GE(held, step.size);
      got.assign(bytes, bytes + step.size);
      ConsumeArchive(step.size);
    }
    EXPECT_EQ(got, At(at, step.size));
    EXPECT_EQ(ArchivePosition(), at + step.size);
  }
}

TEST_F(ReadAheadTest, TheFilesEndIsShortNotAFailure) {
  const uint32_t size = static_cast<uint32_t>(bytes_.size());
  ASSERT_EQ(SeekArchive(size - 5), 0);
  const uint8_t* bytes;
  uint32_t held = 0;
  ASSERT_EQ(ReadAhead(16, &bytes, &held), 0);
  EXPECT_EQ(held, 5u);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + held), At(size - 5, 5));
  uint8_t copy[16];
  EXPECT_EQ(ReadArchiveBytes(copy, 16), 3);
  ASSERT_EQ(SeekArchive(size - 40000), 0);
  std::vector<uint8_t> large(40001);
  EXPECT_EQ(ReadArchiveBytes(large.data(), 40001), 3);
  // The trailer's seek from the end, and positions the system refuses.
  uint32_t at = 0;
  ASSERT_EQ(SeekArchiveEnd(4, &at), 0);
  EXPECT_EQ(at, size - 4);
  EXPECT_EQ(SeekArchiveEnd(size + 1, &at), 100);
  EXPECT_EQ(SeekArchive(0x80000000u), 3);
  ASSERT_EQ(SeekArchive(7), 0);
  ASSERT_EQ(ReadArchiveBytes(copy, 4), 0);
  EXPECT_EQ(std::vector<uint8_t>(copy, copy + 4), At(7, 4));
}

// The tap sees what is consumed, once and in order, whichever way it was
// read; bytes looked at and not consumed, or skipped by a seek, it never
// sees.
TEST_F(ReadAheadTest, TheTapSeesEveryConsumedByteAsStored) {
  TapArchive(Tap);
  std::vector<uint8_t> expected;
  auto consume = [&](uint32_t size, bool copy) {
    const uint32_t at = ArchivePosition();
    std::vector<uint8_t> sink(size);
    if (copy) {
      ASSERT_EQ(ReadArchiveBytes(sink.data(), size), 0);
    } else {
      const uint8_t* bytes;
      uint32_t held;
      ASSERT_EQ(ReadAhead(size, &bytes, &held), 0);
      ConsumeArchive(size);
    }
    const std::vector<uint8_t> part = At(at, size);
    expected.insert(expected.end(), part.begin(), part.end());
  };
  consume(100, false);
  const uint8_t* bytes;
  uint32_t held;
  ASSERT_EQ(ReadAhead(500, &bytes, &held), 0);  // looked at only
  consume(kReadAheadSize, true);
  ASSERT_EQ(SeekArchive(kReadAheadSize + 5000), 0);
  consume(50000, true);
  consume(16, false);
  EXPECT_EQ(g_tapped, expected);
  TapArchive(nullptr);
  consume(10, true);
  EXPECT_EQ(g_tapped.size(), expected.size() - 10);
}

}  // namespace
