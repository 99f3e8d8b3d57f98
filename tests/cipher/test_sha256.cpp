// SPDX-License-Identifier: BSD-2-Clause
// SHA-256, HMAC-SHA256 and PBKDF2-HMAC-SHA256 against published vectors:
// the FIPS 180-4 examples, RFC 4231 and RFC 7914 (section 11).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cipher/sha256.h"
#include "test_bytes.h"

namespace {

// Feeds the message in pieces of at most `piece` bytes, with the last piece shorter: a million
// bytes in pieces of 63 become 15873 full pieces and one of 1 byte. An empty message gets no
// update call at all, only Init and Final.
std::vector<uint8_t> Digest(const std::vector<uint8_t>& message, size_t piece) {
  Sha256Context context;
  Sha256Init(&context);
  for (size_t at = 0; at < message.size(); at += piece) {
    const size_t n = std::min(piece, message.size() - at);
    Sha256Update(&context, message.data() + at, static_cast<uint32_t>(n));
  }
  std::vector<uint8_t> digest(kSha256Size);
  Sha256Final(&context, digest.data());
  return digest;
}

// Computes a full 32-byte HMAC tag, passing the key and the message each in a single call.
std::vector<uint8_t> Tag(const std::vector<uint8_t>& key, const std::vector<uint8_t>& message) {
  HmacSha256Context context;
  HmacSha256Init(&context, key.data(), static_cast<uint32_t>(key.size()));
  HmacSha256Update(&context, message.data(), static_cast<uint32_t>(message.size()));
  std::vector<uint8_t> tag(kSha256Size);
  HmacSha256Final(&context, tag.data());
  return tag;
}

// Each vector is hashed in pieces of 1, 63, 64 and a million bytes. Pieces of 63 leave every block
// after the first split across two calls, and a million passes each message in one call.
TEST(Sha256, PublishedDigestsWhateverThePiecesTheInputComesIn) {
  struct Case {
    std::vector<uint8_t> message;
    const char* digest;
  };
  const Case cases[] = {
      {Bytes(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {Bytes("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits the block, padding takes two.
      {Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::vector<uint8_t>(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t{1}, size_t{63}, size_t{64}, size_t{1000000}}) {
      EXPECT_EQ(Digest(c.message, piece), Hex(c.digest))
          << c.message.size() << " bytes in pieces of " << piece;
    }
  }
}

// The seven RFC 4231 cases use keys of 20, 4, 20, 25, 20, 131 and 131 bytes. The two 131-byte keys
// exceed the 64-byte block, so HMAC must hash the key first.
TEST(HmacSha256, Rfc4231Cases) {
  const std::vector<uint8_t> longKey(131, 0xaa);
  struct Case {
    std::vector<uint8_t> key;
    std::vector<uint8_t> message;
    const char* tag;  // case 5 is published cut to 128 bits
  };
  const Case cases[] = {
      {std::vector<uint8_t>(20, 0x0b), Bytes("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {Bytes("Jefe"), Bytes("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::vector<uint8_t>(20, 0xaa), std::vector<uint8_t>(50, 0xdd),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {Hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::vector<uint8_t>(50, 0xcd),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {std::vector<uint8_t>(20, 0x0c), Bytes("Test With Truncation"),
       "a3b6167473100ee06e0c796c2955552b"},
      {longKey, Bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {longKey,
       Bytes("This is a test using a larger than block-size key and a larger than block-size "
             "data. The key needs to be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  int number = 1;
  for (const Case& c : cases) {
    const std::vector<uint8_t> expected = Hex(c.tag);
    std::vector<uint8_t> tag = Tag(c.key, c.message);
    // The tag is cut to the expected length: 32 bytes for every case but case 5, where only the
    // first 16 are compared.
    tag.resize(expected.size());
    EXPECT_EQ(tag, expected) << "case " << number++;
  }
}

// Each RFC 7914 vector is a 64-byte key. It is also derived at 48 bytes, which must equal the
// first 48 bytes of the full key. This holds because each 32-byte output block is computed on its
// own: 48 bytes are the first block plus half of the second.
TEST(Pbkdf2HmacSha256, Rfc7914VectorsAndShorterOutputsArePrefixes) {
  struct Case {
    const char* password;
    const char* salt;
    uint32_t iterations;
    const char* key;
  };
  const Case cases[] = {
      {"passwd", "salt", 1,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
       "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
      {"Password", "NaCl", 80000,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
       "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> password = Bytes(c.password), salt = Bytes(c.salt);
    const std::vector<uint8_t> expected = Hex(c.key);
    // 48 bytes, as the archive key takes: one whole block and half of one.
    for (size_t length : {expected.size(), size_t{48}}) {
      std::vector<uint8_t> key(length);
      // ASSERT stops the case on failure, so an unwritten key is never compared.
      ASSERT_EQ(Pbkdf2HmacSha256(password.data(), static_cast<uint32_t>(password.size()),
                                 salt.data(), static_cast<uint32_t>(salt.size()), c.iterations,
                                 key.data(), static_cast<uint32_t>(length)),
                0);
      EXPECT_EQ(key, std::vector<uint8_t>(expected.begin(), expected.begin() + length))
          << c.password << ", " << length << " bytes";
    }
  }
}

// The 65-byte buffer of 1s serves as the password (its first 4 bytes) and as the salt. Zero
// iterations and a 65-byte salt must both return -1, while a 64-byte salt succeeds, so the salt
// limit is 64 inclusive.
TEST(Pbkdf2HmacSha256, RefusesNoRoundsAndASaltLongerThanABlock) {
  uint8_t key[48];
  const std::vector<uint8_t> salt(65, 1);
  EXPECT_EQ(Pbkdf2HmacSha256(salt.data(), 4, salt.data(), 16, 0, key, sizeof key), -1);
  EXPECT_EQ(Pbkdf2HmacSha256(salt.data(), 4, salt.data(), 65, 1, key, sizeof key), -1);
  EXPECT_EQ(Pbkdf2HmacSha256(salt.data(), 4, salt.data(), 64, 1, key, sizeof key), 0);
}

// The same pointer passed twice must compare equal. Then bit 7 of each of the 32 bytes is flipped
// in turn, and every single change must be reported as different.
TEST(EqualInConstantTime, TellsEveryDifferingByte) {
  const std::vector<uint8_t> a = Pattern(32);
  EXPECT_TRUE(EqualInConstantTime(a.data(), a.data(), 32));
  for (size_t i = 0; i < a.size(); ++i) {
    std::vector<uint8_t> b = a;
    b[i] ^= 0x80;
    EXPECT_FALSE(EqualInConstantTime(a.data(), b.data(), 32)) << i;
  }
}

}  // namespace
