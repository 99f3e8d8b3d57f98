// SPDX-License-Identifier: BSD-2-Clause
#include <string.h>

#include <gtest/gtest.h>

#include "cipher/cipher.h"
#include "cipher/md5.h"
#include "cipher/test_bytes.h"

namespace {

// The caller-owned state these tests decrypt with: one key schedule and one
// chaining vector, as the stub keeps them.
KeySchedule g_schedule;
// Holds the chaining vector that CbcDecrypt carries from one DecryptBlocks call to the next, so
// consecutive calls continue one run.
uint8_t g_chain[16];

KeySchedule* ProcessKeySchedule() {
  return &g_schedule;
}
const uint8_t* ChainVector() {
  return g_chain;
}
// The chain becomes the MD5 of at most the first 16 seed bytes. A negative length counts as zero,
// as SeedCountsAtMostSixteenBytes checks.
void SetCipher(const uint8_t* seed, int32_t seedLength) {
  SeedChain(seed, seedLength, g_chain);
}
void DecryptBlocks(const uint8_t* input, uint8_t* output, uint32_t length, uint32_t* outLength,
                   const KeySchedule* schedule) {
  CbcDecrypt(input, output, length, outLength, schedule, g_chain);
}

// Vectors made with md5sum and `openssl enc -aes-128-cbc -nopad` for the key
// text "Tr0ub4dor&3": key MD5(key text), chaining vector MD5(CheckConstant).
const std::vector<uint8_t> kKeyText = Bytes("Tr0ub4dor&3");
// Pattern(40) followed by 8 zero bytes.
const std::vector<uint8_t> kRunCipher =
    Hex("cf6ce853f1c078f245a3ae889f213418"
        "41196cc4c75b2548b5037e7c80b57eb3"
        "67a542222440bf2fcb9327e5a4d9540a");
// CheckConstant under key and chaining vector MD5(key text).
const std::vector<uint8_t> kKeyCheck = Hex("5d22fde9b605ebee53d0efbc322a6bf2");

std::vector<uint8_t> Md5Of(const uint8_t* data, uint32_t length) {
  std::vector<uint8_t> digest(16);
  Md5Digest(data, length, digest.data());
  return digest;
}

// Copies the 16 chain bytes out, so a test can compare the chain state before and after a call.
std::vector<uint8_t> CurrentChain() {
  return std::vector<uint8_t>(ChainVector(), ChainVector() + 16);
}

class CipherModeTest : public ::testing::Test {
 protected:
  // Each test starts from a fresh schedule and a chain seeded with CheckConstant, which is the
  // start of a run. If schedule derivation fails, the ASSERT stops the test.
  void SetUp() override {
    ASSERT_EQ(DeriveKeySchedule(kKeyText.data(), ProcessKeySchedule(),
                                static_cast<int32_t>(kKeyText.size())),
              0);
    SeedForRun();
  }

  // Tests call this between decryptions because each run leaves its last ciphertext block in the
  // chain. Without reseeding, the next run's first block would come out wrong.
  static void SeedForRun() { SetCipher(CheckConstant, 16); }

  // Decrypts `in` with one DecryptBlocks call per piece; the piece sizes are
  // whole blocks.
  static std::vector<uint8_t> DecryptInPieces(const std::vector<uint8_t>& in,
                                              std::initializer_list<uint32_t> pieces) {
    // The pieces must add up exactly to in.size(). The check on offset after the loop catches a
    // list that falls short or runs over.
    std::vector<uint8_t> out(in.size());
    uint32_t offset = 0;
    for (uint32_t piece : pieces) {
      uint32_t outLength = 0;
      DecryptBlocks(in.data() + offset, out.data() + offset, piece, &outLength,
                    ProcessKeySchedule());
      EXPECT_EQ(outLength, piece);
      offset += piece;
    }
    EXPECT_EQ(offset, in.size());
    return out;
  }
};

TEST_F(CipherModeTest, DecryptsKnownRun) {
  std::vector<uint8_t> expected = Pattern(40);
  // The run encrypts Pattern(40) zero-padded to 48 bytes, which is RoundUp16(40).
  expected.resize(48, 0);
  EXPECT_EQ(DecryptInPieces(kRunCipher, {48}), expected);
  // After a run the chaining vector holds its last ciphertext block.
  EXPECT_EQ(CurrentChain(), std::vector<uint8_t>(kRunCipher.end() - 16, kRunCipher.end()));
}

TEST_F(CipherModeTest, RunInSeveralCallsMatchesOneCall) {
  const std::vector<uint8_t> whole = DecryptInPieces(kRunCipher, {48});
  // Each split adds up to 48, and the chain is reseeded before each one, so every split must
  // reproduce the single-call result.
  for (auto pieces : {std::initializer_list<uint32_t>{16, 32}, {32, 16}, {16, 16, 16}}) {
    SeedForRun();
    EXPECT_EQ(DecryptInPieces(kRunCipher, pieces), whole);
  }
}

TEST_F(CipherModeTest, DecryptsInPlace) {
  const std::vector<uint8_t> separate = DecryptInPieces(kRunCipher, {48});
  SeedForRun();
  std::vector<uint8_t> buffer = kRunCipher;
  uint32_t outLength = 0;
  // This passes only if the chain carried into the second call is the last ciphertext block, not
  // the plaintext written over it in the same buffer.
  DecryptBlocks(buffer.data(), buffer.data(), 32, &outLength, ProcessKeySchedule());
  DecryptBlocks(buffer.data() + 32, buffer.data() + 32, 16, &outLength, ProcessKeySchedule());
  EXPECT_EQ(buffer, separate);
}

TEST_F(CipherModeTest, ShortLengthsWriteNothing) {
  const std::vector<uint8_t> chain = CurrentChain();
  // Each length from 0 to 15 is under one block. The output count must drop from 12345 to 0, and
  // neither the 0xee output nor the chain may change.
  for (uint32_t length = 0; length < 16; ++length) {
    std::vector<uint8_t> out(32, 0xee);
    uint32_t outLength = 12345;
    DecryptBlocks(kRunCipher.data(), out.data(), length, &outLength, ProcessKeySchedule());
    EXPECT_EQ(outLength, 0u) << length;
    EXPECT_EQ(out, std::vector<uint8_t>(32, 0xee)) << length;
    EXPECT_EQ(CurrentChain(), chain) << length;
  }
  // The chain is still at the start of the run.
  std::vector<uint8_t> expected = Pattern(40);
  expected.resize(48, 0);
  // A full decryption afterwards proves the short calls left the chain at the start of the run.
  EXPECT_EQ(DecryptInPieces(kRunCipher, {48}), expected);
}

TEST_F(CipherModeTest, PartialBlockIsIgnored) {
  const std::vector<uint8_t> firstBlock(Pattern(16));
  // Lengths 17 to 31 hold one whole block plus 1-15 trailing bytes. Only the first block is
  // decrypted, and the chain becomes the first ciphertext block.
  for (uint32_t length = 17; length < 32; ++length) {
    SeedForRun();
    std::vector<uint8_t> out(32, 0xee);
    uint32_t outLength = 0;
    DecryptBlocks(kRunCipher.data(), out.data(), length, &outLength, ProcessKeySchedule());
    EXPECT_EQ(outLength, 16u) << length;
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 16), firstBlock) << length;
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 16, out.end()), std::vector<uint8_t>(16, 0xee));
    EXPECT_EQ(CurrentChain(), std::vector<uint8_t>(kRunCipher.begin(), kRunCipher.begin() + 16));
  }
}

TEST_F(CipherModeTest, SeedCountsAtMostSixteenBytes) {
  const std::vector<uint8_t> seed = Pattern(40);
  const struct {
    int32_t length;
    uint32_t counted;
  } cases[] = {{40, 16}, {17, 16}, {16, 16}, {5, 5}, {1, 1}, {0, 0}, {-3, 0}};
  for (const auto& c : cases) {
    SetCipher(seed.data(), c.length);
    EXPECT_EQ(CurrentChain(), Md5Of(seed.data(), c.counted)) << c.length;
  }
}

TEST_F(CipherModeTest, KeyCheckBlockDecryptsToCheckConstant) {
  // What the key check does with each entry: schedule and chain from the key
  // text, then one block.
  auto check = [](const std::vector<uint8_t>& text) {
    const auto length = static_cast<int32_t>(text.size());
    EXPECT_EQ(DeriveKeySchedule(text.data(), ProcessKeySchedule(), length), 0);
    SetCipher(text.data(), length);
    uint8_t plain[16];
    uint32_t outLength = 0;
    DecryptBlocks(kKeyCheck.data(), plain, 16, &outLength, ProcessKeySchedule());
    EXPECT_EQ(outLength, 16u);
    return memcmp(plain, CheckConstant, 16) == 0;
  };
  EXPECT_TRUE(check(kKeyText));
  EXPECT_FALSE(check(Bytes("tr0ub4dor&3")));
  EXPECT_FALSE(check(Bytes("Tr0ub4dor&")));
  // The key text is 11 bytes, so the added space falls within the first 16 bytes and changes both
  // the key and the chain.
  EXPECT_FALSE(check(Bytes("Tr0ub4dor&3 ")));
}

TEST(DeriveKeySchedule, UsesTheDigestOfTheFirstSixteenBytes) {
  const std::vector<uint8_t> text = Pattern(40);
  KeySchedule expected;
  // The reference schedule is the decryption key expanded from the MD5 of the first 16 text bytes.
  // Lengths 16, 17 and 40 must all match it byte for byte.
  ASSERT_EQ(AesSetDecryptKey(Md5Of(text.data(), 16).data(), &expected), 0);
  for (int32_t length : {16, 17, 40}) {
    KeySchedule derived;
    ASSERT_EQ(DeriveKeySchedule(text.data(), &derived, length), 0);
    EXPECT_EQ(memcmp(&derived, &expected, sizeof(derived)), 0) << length;
  }
  // Key texts that differ only after byte 16 give the same schedule; a
  // difference within the first 16 gives another.
  std::vector<uint8_t> other = text;
  // Byte 20 lies past the 16 counted bytes, so the schedule must still match. Byte 15 lies inside
  // them and must change it.
  other[20] ^= 1;
  KeySchedule a, b;
  ASSERT_EQ(DeriveKeySchedule(other.data(), &a, 40), 0);
  EXPECT_EQ(memcmp(&a, &expected, sizeof(a)), 0);
  other[15] ^= 1;
  ASSERT_EQ(DeriveKeySchedule(other.data(), &b, 40), 0);
  EXPECT_NE(memcmp(&b, &expected, sizeof(b)), 0);
}

TEST(DeriveKeySchedule, MissingStorageOrTextFails) {
  const std::vector<uint8_t> text = Bytes("key");
  EXPECT_EQ(DeriveKeySchedule(text.data(), nullptr, 3), -1);
  KeySchedule schedule;
  memset(&schedule, 0xa5, sizeof(schedule));
  // A null text must fail without writing, so the 0xa5 fill survives.
  EXPECT_EQ(DeriveKeySchedule(nullptr, &schedule, 3), -1);
  for (uint32_t word : schedule.words) ASSERT_EQ(word, 0xa5a5a5a5u);
}

TEST(RoundUp16, RoundsInUnsigned32BitArithmetic) {
  const struct {
    uint32_t count;
    uint32_t rounded;
  } cases[] = {
      {0, 0},
      {1, 16},
      {15, 16},
      {16, 16},
      {17, 32},
      {40001, 40016},
      {0xFFFFFFF0u, 0xFFFFFFF0u},
      // Past the last multiple of 16 the result wraps to 0.
      {0xFFFFFFF1u, 0},
      {0xFFFFFFFFu, 0},
  };
  // 40001 is 2500*16+1 and rounds to 2501*16, which is 40016. For 0xFFFFFFF1, the next multiple of
  // 16 is 0x100000000, which reduces to 0 in 32 bits.
  for (const auto& c : cases) EXPECT_EQ(RoundUp16(c.count), c.rounded) << c.count;
}

}  // namespace
