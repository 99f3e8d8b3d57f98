// SPDX-License-Identifier: BSD-2-Clause
#include "archive/authentication.h"

#include <string.h>

#include "archive/checks.h"
#include "archive/header.h"
#include "archive/read_ahead.h"
#include "cipher/cipher.h"
#include "cipher/sha256.h"
#include "format/extension.h"
#include "format/format.h"

namespace {

// Zeroed at start and by ForgetAuthentication; only DeriveArchiveKey with a key-derivation record
// sets `keyed` and `key`.
struct Authentication {
  bool keyed;  // a right key gave the authentication key
  uint8_t key[kKdfAuthKeySize];
  HmacSha256Context file;  // the tag of the file being read
} g_authentication;

// Records are indexed by tag number; an absent record has a null `content`.
const ExtensionRecord& Record(uint16_t number) {
  return CurrentExtension().records[number];
}

// Each tag is an HMAC under the authentication key that begins with a 4-byte label, which keeps
// catalogue tags and file tags apart.
void StartTag(HmacSha256Context* context, const uint8_t label[4]) {
  HmacSha256Init(context, g_authentication.key, kKdfAuthKeySize);
  HmacSha256Update(context, label, 4);
}

// The tag a context ends with matches `expected`.
bool TagMatches(HmacSha256Context* context, const uint8_t* expected) {
  uint8_t tag[kAuthTagSize];
  HmacSha256Final(context, tag);
  // The comparison takes the same time wherever the first differing byte lies.
  return EqualInConstantTime(tag, expected, kAuthTagSize);
}

void AddToCatalogueTag(const uint8_t* data, uint32_t size, void* context) {
  HmacSha256Update(static_cast<HmacSha256Context*>(context), data, size);
}

}  // namespace

int KeyTextLimit() {
  return Record(kTagKeyDerivation).content ? kMaxDerivedKeyText : kMaxKeyText;
}

void DeriveArchiveKey(const uint8_t* text, int length, uint8_t aesKey[16]) {
  const uint8_t* derivation = Record(kTagKeyDerivation).content;
  if (!derivation) {
    DeriveKey(text, length, aesKey);
    return;
  }
  uint8_t derived[kKdfOutputSize];
  // The record's bytes 1 to 4 give the iteration count and its salt starts at byte 5; the output
  // is split into the AES key followed by the authentication key.
  Pbkdf2HmacSha256(text, static_cast<uint32_t>(length), derivation + 5, kKdfSaltSize,
                   LoadU32(derivation + 1), derived, kKdfOutputSize);
  memcpy(aesKey, derived, kKdfAesKeySize);
  memcpy(g_authentication.key, derived + kKdfAesKeySize, kKdfAuthKeySize);
  g_authentication.keyed = true;
  // Only the stack copy is wiped; the authentication key stays until ForgetAuthentication.
  Wipe(derived, sizeof derived);
}

ResultCode CheckCatalogueTag() {
  const ExtensionRecord& tags = Record(kTagAuthentication);
  if (!tags.content) return kResultOk;
  // The tags lie in the extension body, which the header region holds.
  const uint32_t tagsAt = kArchiveHeaderSize + kKeyCheckBlockSize + kExtensionHeaderSize +
                          static_cast<uint32_t>(tags.content - ExtensionBody());
  // The first four bytes of the catalogue record give the catalogue's length behind the header
  // region.
  const uint32_t end =
      CurrentArchiveHeader().headerLength + LoadU32(Record(kTagCatalogueCheck).content);
  HmacSha256Context context;
  StartTag(&context, kCatalogueTagLabel);
  ResultCode code = SeekArchive(ArchiveBase());
  // Three reads from the archive's start: the bytes before the tags are hashed, the tags are
  // skipped, and the rest up to the catalogue's end is hashed; with tagsAt 100, 64 tag bytes and
  // end 500, bytes 0–99 and 164–499 are hashed.
  if (code == kResultOk) code = ReadStoredBytes(tagsAt, AddToCatalogueTag, &context);
  if (code == kResultOk) code = ReadStoredBytes(tags.length, nullptr, nullptr);
  if (code == kResultOk) {
    code = ReadStoredBytes(end - tagsAt - tags.length, AddToCatalogueTag, &context);
  }
  if (code != kResultOk) return code;
  // The record's first tag belongs to the catalogue; file i's tag follows at (i + 1) tags in.
  return TagMatches(&context, tags.content) ? kResultOk : kResultArchiveBroken;
}

void StartFileTag() {
  // Without a derived key no file tag is started, updated or checked.
  if (g_authentication.keyed) StartTag(&g_authentication.file, kFileTagLabel);
}

void UpdateFileTag(const uint8_t* data, uint32_t size) {
  if (g_authentication.keyed) HmacSha256Update(&g_authentication.file, data, size);
}

ResultCode FinishFileTag(uint32_t index) {
  const ExtensionRecord& tags = Record(kTagAuthentication);
  if (!g_authentication.keyed || !tags.content) return kResultOk;
  uint8_t number[4];
  StoreU32(number, index);
  // The record index is hashed after the data, so data moved under another record fails its tag.
  HmacSha256Update(&g_authentication.file, number, sizeof number);
  const bool right = TagMatches(&g_authentication.file, tags.content + (index + 1) * kAuthTagSize);
  return right ? kResultOk : kResultArchiveBroken;
}

void ForgetAuthentication() {
  // Clears `keyed` too, so every later tag passes until a key is derived again.
  Wipe(&g_authentication, sizeof g_authentication);
}
