// SPDX-License-Identifier: BSD-2-Clause
#include "toolkit/encryptor.h"

#include <string.h>

#include <algorithm>
#include <stdexcept>

#include "cipher/cipher.h"

namespace {

// An empty key text is refused here, before any key is derived.
void RequireKeyText(size_t keyLength) {
  if (keyLength == 0) throw std::invalid_argument("the archive key text is empty");
}

// Only the first 16 bytes of the key text count toward the key: a 40-byte text gives 16, a 5-byte
// text gives 5.
int32_t CountedLength(size_t keyLength) {
  return static_cast<int32_t>(std::min<size_t>(keyLength, 16));
}

}  // namespace

// The chaining vector is copied in and carried forward by each EncryptBlocks call, so calls on one
// encryptor must follow the run's byte order.
CbcEncryptor::CbcEncryptor(const uint8_t key[16], const uint8_t chainVector[16]) {
  AesSetEncryptKey(key, &schedule_);
  memcpy(chain_, chainVector, sizeof(chain_));
}

CbcEncryptor::~CbcEncryptor() {
  Wipe(&schedule_, sizeof(schedule_));
  Wipe(chain_, sizeof(chain_));
}

void CbcEncryptor::EncryptBlocks(const uint8_t* in, uint8_t* out, size_t length) {
  if (length % 16 != 0) throw std::invalid_argument("CBC input is not a whole number of blocks");
  CbcEncrypt(in, out, length, &schedule_, chain_);
}

// Example: length 37 gives whole 32, which is encrypted directly; the 5 bytes left are copied into
// a zeroed block and encrypted as 16 bytes, and 48 is returned. A length of 0 encrypts nothing and
// returns 0.
size_t CbcEncryptor::EncryptLast(const uint8_t* in, uint8_t* out, size_t length) {
  const size_t whole = length - length % 16;
  EncryptBlocks(in, out, whole);
  if (whole == length) return length;
  uint8_t tail[16] = {};
  memcpy(tail, in + whole, length - whole);
  EncryptBlocks(tail, out + whole, 16);
  return whole + 16;
}

CbcEncryptor MakeRunEncryptor(const ArchiveAesKey& key) {
  uint8_t chainVector[16];
  SeedChain(CheckConstant, sizeof(CheckConstant), chainVector);
  return CbcEncryptor(key.bytes, chainVector);
}

void MakeKeyCheckBlock(const ArchiveAesKey& key, uint8_t out[16]) {
  // The key also serves as the chaining vector, the same setup that TryKey decrypts with.
  CbcEncryptor encryptor(key.bytes, key.bytes);
  encryptor.EncryptBlocks(CheckConstant, out, 16);
}

CbcEncryptor MakeRunEncryptor(const uint8_t* keyText, size_t keyLength) {
  RequireKeyText(keyLength);
  ArchiveAesKey key;
  DeriveKey(keyText, CountedLength(keyLength), key.bytes);
  CbcEncryptor encryptor = MakeRunEncryptor(key);
  // The derived key is wiped here, because the encryptor keeps its own key schedule.
  Wipe(&key, sizeof(key));
  return encryptor;
}

std::vector<uint8_t> EncryptRun(const uint8_t* keyText, size_t keyLength, const uint8_t* data,
                                size_t size) {
  // 0xFFFFFFF0 is the largest size whose next multiple of 16 still fits in 32 bits, so the
  // uint32_t cast and the padding below cannot wrap.
  if (size > 0xFFFFFFF0u) throw std::length_error("encrypted run does not fit in 32 bits");
  CbcEncryptor encryptor = MakeRunEncryptor(keyText, keyLength);
  // The output is sized to the padded length, which EncryptLast fills exactly.
  std::vector<uint8_t> out(RoundUp16(static_cast<uint32_t>(size)));
  encryptor.EncryptLast(data, out.data(), size);
  return out;
}

void MakeKeyCheckBlock(const uint8_t* keyText, size_t keyLength, uint8_t out[16]) {
  RequireKeyText(keyLength);
  ArchiveAesKey key;
  DeriveKey(keyText, CountedLength(keyLength), key.bytes);
  MakeKeyCheckBlock(key, out);
  Wipe(&key, sizeof(key));
}
