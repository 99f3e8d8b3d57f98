// SPDX-License-Identifier: BSD-2-Clause
#include "toolkit/archive_keys.h"

#include <string.h>

#include <algorithm>

#include "cipher/cipher.h"
#include "format/format.h"

ArchiveKeys::~ArchiveKeys() {
  Wipe(&aes, sizeof aes);
  Wipe(auth.data(), auth.size());
}

// Byte 0 holds the algorithm tag, bytes 1 to 4 the iteration count as StoreU32 writes it, and the
// salt starts at byte 5; DeriveArchiveKeys reads the count and salt back from these same offsets.
std::array<uint8_t, kKeyDerivationSize> KeyDerivationRecord(uint32_t iterations,
                                                            const uint8_t salt[kKdfSaltSize]) {
  std::array<uint8_t, kKeyDerivationSize> record{};
  record[0] = kKdfPbkdf2HmacSha256;
  StoreU32(record.data() + 1, iterations);
  memcpy(record.data() + 5, salt, kKdfSaltSize);
  return record;
}

// Without a record, only the AES key is set, from at most kMaxKeyText bytes of the text, and
// authenticated stays false; with one, PBKDF2 gets the full text length and its output is split,
// the first kKdfAesKeySize bytes to the AES key and the next kKdfAuthKeySize to the authentication
// key.
ArchiveKeys DeriveArchiveKeys(std::string_view keyText, const uint8_t* derivation) {
  ArchiveKeys keys;
  const uint8_t* text = reinterpret_cast<const uint8_t*>(keyText.data());
  if (!derivation) {
    DeriveKey(text, static_cast<int32_t>(std::min<size_t>(keyText.size(), kMaxKeyText)),
              keys.aes.bytes);
    return keys;
  }
  uint8_t derived[kKdfOutputSize];
  Pbkdf2HmacSha256(text, static_cast<uint32_t>(keyText.size()), derivation + 5, kKdfSaltSize,
                   LoadU32(derivation + 1), derived, sizeof derived);
  memcpy(keys.aes.bytes, derived, kKdfAesKeySize);
  memcpy(keys.auth.data(), derived + kKdfAesKeySize, kKdfAuthKeySize);
  keys.authenticated = true;
  // The local PBKDF2 output is wiped once both keys hold their copies.
  Wipe(derived, sizeof derived);
  return keys;
}

// The 4-byte label is fed before any byte that Add supplies, so each tag's input begins with its
// kind's label.
TagMaker::TagMaker(const ArchiveKeys& keys, const uint8_t label[4]) {
  HmacSha256Init(&context_, keys.auth.data(), kKdfAuthKeySize);
  HmacSha256Update(&context_, label, 4);
}

TagMaker::~TagMaker() {
  Wipe(&context_, sizeof context_);
}

TagMaker TagMaker::Catalogue(const ArchiveKeys& keys) {
  return TagMaker(keys, kCatalogueTagLabel);
}

TagMaker TagMaker::File(const ArchiveKeys& keys, uint32_t index) {
  TagMaker maker(keys, kFileTagLabel);
  maker.file_ = true;
  maker.index_ = index;
  return maker;
}

// Input goes in pieces of at most 2^30 bytes, because HmacSha256Update takes a 32-bit count; a
// size of 0 feeds nothing.
void TagMaker::Add(const uint8_t* data, size_t size) {
  while (size != 0) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(size, 0x40000000));
    HmacSha256Update(&context_, data, n);
    data += n;
    size -= n;
  }
}

// For a file's tag, the record index, stored as 4 bytes by StoreU32, goes in after all of Add's
// data, so every Add must come before Finish.
std::array<uint8_t, kAuthTagSize> TagMaker::Finish() {
  if (file_) {
    uint8_t number[4];
    StoreU32(number, index_);
    Add(number, sizeof number);
  }
  std::array<uint8_t, kAuthTagSize> tag;
  HmacSha256Final(&context_, tag.data());
  return tag;
}
