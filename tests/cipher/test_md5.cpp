// SPDX-License-Identifier: BSD-2-Clause
#include <string.h>

#include <gtest/gtest.h>

#include "cipher/md5.h"
#include "cipher/test_bytes.h"

namespace {

// Hashes the whole vector in one call to Md5Digest and returns the 16-byte result. The size is
// narrowed to uint32_t, so inputs must stay below 4 GiB.
std::vector<uint8_t> Digest(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> digest(16);
  Md5Digest(data.data(), static_cast<uint32_t>(data.size()), digest.data());
  return digest;
}

// Seven texts, from empty to 80 bytes, are each checked against their published hex digest. The
// failure message quotes the text, so a wrong case can be named.
TEST(Md5, Rfc1321TestSuite) {
  const struct {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890"
       "1234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Digest(Bytes(c.text)), Hex(c.digest)) << '"' << c.text << '"';
}

// MD5 pads with one 0x80 byte and an 8-byte length. For 55 bytes that gives 55 + 1 + 8 = 64, which
// is one block. For 56 bytes it gives 65, so a second block is needed. For 64 bytes the data fills
// the first block and the padding goes alone into a second.
TEST(Md5, PaddingBoundaries) {
  // Pattern(n): byte i is 7i + 3; digests taken with md5sum.
  const struct {
    size_t size;
    const char* digest;
  } cases[] = {
      {55, "52c0e574e1198de5fe3f8f11440dcb1b"},  // padding fits the block
      {56, "46c9907fc908ee68b1e7b8e71286a518"},  // padding spills into a second block
      {63, "a62f6d59e837867693f042f5b8f5a236"},
      {64, "7160b8fb5e9e4023d549c3971fbaeead"},  // one whole block, then padding alone
      {65, "70bd662e7aefbda85a0f7244167b7897"},
  };
  for (const auto& c : cases) EXPECT_EQ(Digest(Pattern(c.size)), Hex(c.digest)) << c.size;
}

// A 200-byte input is cut into three updates: the first cut is every offset from 0 to 200, and the
// second lies 0, 1, 63, 64 or 65 bytes past it. This covers empty updates, updates that start
// inside a block, and updates spanning whole blocks. Each case must match the one-shot digest.
TEST(Md5, SplitUpdatesMatchOneUpdate) {
  const std::vector<uint8_t> data = Pattern(200);
  const std::vector<uint8_t> whole = Digest(data);
  for (uint32_t first = 0; first <= data.size(); ++first) {
    for (uint32_t second : {first, first + 1, first + 63, first + 64, first + 65}) {
      // Second cuts past the end are skipped: first = 140 with second = 205 runs nothing.
      if (second > data.size()) continue;
      Md5Context context;
      Md5Init(&context);
      Md5Update(&context, data.data(), first);
      Md5Update(&context, data.data() + first, second - first);
      Md5Update(&context, data.data() + second, static_cast<uint32_t>(data.size()) - second);
      std::vector<uint8_t> digest(16);
      Md5Final(digest.data(), &context);
      ASSERT_EQ(digest, whole) << "split at " << first << " and " << second;
    }
  }
}

// After 70 bytes, one block has been processed and 6 bytes wait in the buffer. Zero-length
// updates, with a null or a real pointer, must then leave every byte of the context, buffer
// included, unchanged.
TEST(Md5, EmptyUpdateChangesNothing) {
  const std::vector<uint8_t> data = Pattern(70);
  Md5Context context;
  Md5Init(&context);
  Md5Update(&context, data.data(), 70);
  Md5Context before;
  memcpy(&before, &context, sizeof(context));
  Md5Update(&context, nullptr, 0);
  Md5Update(&context, data.data(), 0);
  EXPECT_EQ(memcmp(&before, &context, sizeof(context)), 0);
}

TEST(Md5, BitCountCarriesIntoHighWord) {
  Md5Context context;
  Md5Init(&context);
  context.count[0] = 0xfffffff8;  // as after 2^29 - 1 bytes, buffer index 63
  const uint8_t byte = 0;
  // One byte adds 8 bits: 0xfffffff8 + 8 = 2^32, so the low word wraps to 0 and the carry must
  // make the high word 1.
  Md5Update(&context, &byte, 1);
  EXPECT_EQ(context.count[0], 0u);
  EXPECT_EQ(context.count[1], 1u);
}

// Final must zero the whole context so that no trace of the hashed text stays behind. The check
// compares it byte by byte with a value-initialized context.
TEST(Md5, FinalClearsTheContext) {
  const std::vector<uint8_t> secret = Bytes("key text");
  Md5Context context;
  Md5Init(&context);
  Md5Update(&context, secret.data(), static_cast<uint32_t>(secret.size()));
  uint8_t digest[16];
  Md5Final(digest, &context);
  const Md5Context zero{};
  EXPECT_EQ(memcmp(&context, &zero, sizeof(context)), 0);
}

}  // namespace
