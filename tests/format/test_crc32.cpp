// SPDX-License-Identifier: BSD-2-Clause
// CRC-32 by table, eight bytes a step: the published check values, and the
// same results as the bit-by-bit definition for every length, alignment and
// split of the input.
#include <stdint.h>

#include <gtest/gtest.h>

#include <random>
#include <string_view>
#include <vector>

#include "format/crc32.h"
#include "support/crc_reference.h"

namespace {

using qxtest::BitwiseCrc32;

class Crc32Test : public ::testing::Test {
 protected:
  void SetUp() override { BuildCrc32Table(&table_); }
  uint32_t Of(std::string_view text) const {
    return Crc32Update(&table_, 0, reinterpret_cast<const uint8_t*>(text.data()),
                       static_cast<uint32_t>(text.size()));
  }
  Crc32Table table_;
};

TEST_F(Crc32Test, PublishedValues) {
  EXPECT_EQ(Of(""), 0u);
  EXPECT_EQ(Of("a"), 0xE8B7BE43u);
  EXPECT_EQ(Of("123456789"), 0xCBF43926u);
  EXPECT_EQ(Of("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
}

// Lengths 0 to 80 at every alignment of a buffer (the eight-byte steps and
// the tail), and every split of each into two calls.
TEST_F(Crc32Test, AgreesWithTheDefinitionForEveryLengthAlignmentAndSplit) {
  std::mt19937 random(13);
  std::vector<uint8_t> buffer(96);
  for (uint8_t& b : buffer) b = static_cast<uint8_t>(random());
  for (uint32_t offset = 0; offset < 8; ++offset) {
    for (uint32_t size = 0; size <= 80; ++size) {
      const uint8_t* p = buffer.data() + offset;
      const uint32_t expected = BitwiseCrc32(p, size);
      ASSERT_EQ(Crc32Update(&table_, 0, p, size), expected) << offset << " " << size;
      for (uint32_t cut = 0; cut <= size; ++cut) {
        const uint32_t first = Crc32Update(&table_, 0, p, cut);
        ASSERT_EQ(Crc32Update(&table_, first, p + cut, size - cut), expected)
            << offset << " " << size << " " << cut;
      }
    }
  }
}

TEST_F(Crc32Test, AgreesWithTheDefinitionOnAMegabyte) {
  std::mt19937 random(7);
  std::vector<uint8_t> data(1 << 20);
  for (uint8_t& b : data) b = static_cast<uint8_t>(random());
  EXPECT_EQ(Crc32Update(&table_, 0, data.data(), static_cast<uint32_t>(data.size())),
            BitwiseCrc32(data.data(), data.size()));
}

}  // namespace
