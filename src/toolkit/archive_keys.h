// SPDX-License-Identifier: BSD-2-Clause
// The keys a key text gives an archive, for the writer and the tools'
// reader alike: the base form's AES key (MD5 of the text's first 16 bytes),
// or with the header extension's key derivation (tag 5) the AES key and the
// authentication key from PBKDF2-HMAC-SHA256; and the authentication tags
// (tag 6) those archives carry.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <string_view>

#include "cipher/sha256.h"
#include "format/extension.h"

// The AES key of an archive's runs and key-check block.
struct ArchiveAesKey {
  uint8_t bytes[16];
};

struct ArchiveKeys {
  ArchiveKeys() = default;
  ArchiveKeys(const ArchiveKeys&) = default;
  ArchiveKeys& operator=(const ArchiveKeys&) = default;
  ~ArchiveKeys();

  ArchiveAesKey aes{};
  bool authenticated = false;  // derived: `auth` holds the authentication key
  std::array<uint8_t, kKdfAuthKeySize> auth{};
};

// The key derivation record's content (tag 5) for `iterations` and `salt`.
std::array<uint8_t, kKeyDerivationSize> KeyDerivationRecord(uint32_t iterations,
                                                            const uint8_t salt[kKdfSaltSize]);

// The keys of `keyText`: with `derivation` (a tag-5 content, already
// checked), PBKDF2 over the whole text; without, MD5 of its first 16 bytes.
ArchiveKeys DeriveArchiveKeys(std::string_view keyText, const uint8_t* derivation);

// An authentication tag in the making: the catalogue's (Catalogue) or that
// of file record `index` (File), fed the bytes the tag covers.
class TagMaker {
 public:
  static TagMaker Catalogue(const ArchiveKeys& keys);
  static TagMaker File(const ArchiveKeys& keys, uint32_t index);
  TagMaker(const TagMaker&) = default;
  ~TagMaker();

  void Add(const uint8_t* data, size_t size);
  std::array<uint8_t, kAuthTagSize> Finish();

 private:
  TagMaker(const ArchiveKeys& keys, const uint8_t label[4]);
  HmacSha256Context context_;
  bool file_ = false;  // a file's tag: its record index ends the input
  uint32_t index_ = 0;
};
