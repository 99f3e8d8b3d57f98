// SPDX-License-Identifier: BSD-2-Clause
#include <string.h>

#include <gtest/gtest.h>

#include "cipher/aes.h"
#include "cipher/test_bytes.h"
#include "toolkit/encryptor.h"

namespace {

// FIPS-197, Appendix C.1.
const std::vector<uint8_t> kC1Key = Hex("000102030405060708090a0b0c0d0e0f");
// The key, plaintext and ciphertext are the 16-byte block triple that the tests below decrypt,
// encrypt and compare against.
const std::vector<uint8_t> kC1Plain = Hex("00112233445566778899aabbccddeeff");
const std::vector<uint8_t> kC1Cipher = Hex("69c4e0d86a7b0430d8cdb78070b4c55a");

// Builds a decryption schedule from a 16-byte key and decrypts exactly one 16-byte block. EXPECT
// rather than ASSERT is used, so a failed key setup is reported but the block is still decrypted
// and returned.
std::vector<uint8_t> Decrypt(const std::vector<uint8_t>& key, const std::vector<uint8_t>& in) {
  KeySchedule schedule;
  EXPECT_EQ(AesSetDecryptKey(key.data(), &schedule), 0);
  std::vector<uint8_t> out(16);
  AesDecryptBlock(in.data(), out.data(), &schedule);
  return out;
}

TEST(Aes, DecryptsFips197AppendixC1) {
  EXPECT_EQ(Decrypt(kC1Key, kC1Cipher), kC1Plain);
}

TEST(Aes, ExpandsFips197AppendixA1Key) {
  const uint32_t expected[44] = {
      0x2b7e1516, 0x28aed2a6, 0xabf71588, 0x09cf4f3c, 0xa0fafe17, 0x88542cb1, 0x23a33939,
      0x2a6c7605, 0xf2c295f2, 0x7a96b943, 0x5935807a, 0x7359f67f, 0x3d80477d, 0x4716fe3e,
      0x1e237e44, 0x6d7a883b, 0xef44a541, 0xa8525b7f, 0xb671253b, 0xdb0bad00, 0xd4d1c6f8,
      0x7c839d87, 0xcaf2b8bc, 0x11f915bc, 0x6d88a37a, 0x110b3efd, 0xdbf98641, 0xca0093fd,
      0x4e54f70e, 0x5f5fc9f3, 0x84a64fb2, 0x4ea6dc4f, 0xead27321, 0xb58dbad2, 0x312bf560,
      0x7f8d292f, 0xac7766f3, 0x19fadc21, 0x28d12941, 0x575c006e, 0xd014f9a8, 0xc9ee2589,
      0xe13f0cc8, 0xb6630ca6};
  const std::vector<uint8_t> key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
  KeySchedule encrypt;
  ASSERT_EQ(AesSetEncryptKey(key.data(), &encrypt), 0);
  // A 128-bit key expands to 44 words, 11 round keys of 4 words each. The streamed index names the
  // first word that differs.
  for (int i = 0; i < 44; ++i) EXPECT_EQ(encrypt.words[i], expected[i]) << "w[" << i << "]";

  // The decryption schedule starts with the last round key and ends with the
  // cipher key, both without InvMixColumns.
  KeySchedule decrypt;
  ASSERT_EQ(AesSetDecryptKey(key.data(), &decrypt), 0);
  // Only words 0-3 and 40-43 are compared, because the middle round keys differ from the
  // encryption ones. For example, decrypt.words[0] must equal expected[40], 0xd014f9a8.
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(decrypt.words[k], expected[40 + k]);
    EXPECT_EQ(decrypt.words[40 + k], expected[k]);
  }
}

TEST(Aes, DecryptsInPlace) {
  std::vector<uint8_t> block = kC1Cipher;
  KeySchedule schedule;
  ASSERT_EQ(AesSetDecryptKey(kC1Key.data(), &schedule), 0);
  // Input and output are the same buffer, so this passes only if the whole input block is read
  // before any output byte is written.
  AesDecryptBlock(block.data(), block.data(), &schedule);
  EXPECT_EQ(block, kC1Plain);
}

TEST(Aes, MissingKeyOrStorageFailsAndWritesNothing) {
  using SetKey = int (*)(const uint8_t*, KeySchedule*);
  // Both setters share one signature, so the same failure checks run against each.
  for (SetKey setKey : {&AesSetEncryptKey, &AesSetDecryptKey}) {
    KeySchedule schedule;
    // The 0xa5 fill makes any write by a failing call show up as a word other than 0xa5a5a5a5.
    memset(&schedule, 0xa5, sizeof(schedule));
    EXPECT_EQ(setKey(nullptr, &schedule), -1);
    for (uint32_t word : schedule.words) ASSERT_EQ(word, 0xa5a5a5a5u);
    EXPECT_EQ(setKey(kC1Key.data(), nullptr), -1);
  }
}

TEST(Aes, EncryptionInvertsDecryption) {
  // The builder's encryption against the known answer, then against the
  // stub's decryption for a spread of keys and blocks.
  KeySchedule encrypt;
  ASSERT_EQ(AesSetEncryptKey(kC1Key.data(), &encrypt), 0);
  std::vector<uint8_t> out(16);
  AesEncryptBlock(kC1Plain.data(), out.data(), &encrypt);
  EXPECT_EQ(out, kC1Cipher);

  // Key and block come from different Pattern seeds, so they never start equal. Seed 1, for
  // example, uses Pattern seed 1 for the key and 22 for the block.
  for (uint32_t seed = 0; seed < 64; ++seed) {
    const std::vector<uint8_t> key = Pattern(16, seed);
    const std::vector<uint8_t> block = Pattern(16, seed * 17 + 5);
    KeySchedule decrypt;
    ASSERT_EQ(AesSetEncryptKey(key.data(), &encrypt), 0);
    ASSERT_EQ(AesSetDecryptKey(key.data(), &decrypt), 0);
    std::vector<uint8_t> round = block;
    AesEncryptBlock(round.data(), round.data(), &encrypt);
    // Without this check, an encryption that left the block unchanged would pass the round trip
    // trivially.
    ASSERT_NE(round, block);
    AesDecryptBlock(round.data(), round.data(), &decrypt);
    ASSERT_EQ(round, block) << "seed " << seed;
  }
}

}  // namespace
