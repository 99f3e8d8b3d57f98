// SPDX-License-Identifier: BSD-2-Clause
// Chained mode and key derivation over caller-owned state.
#include <string.h>

#include "cipher/cipher.h"
#include "cipher/md5.h"

const uint8_t CheckConstant[16] = {'Q', 'X', '5', '-', 'S', 'F', 'X', '-',
                                   'K', 'E', 'Y', 'C', 'H', 'E', 'C', 'K'};

namespace {

// How many bytes of a key or seed text count: min(length, 16), and none for a
// negative length or a missing text.
uint32_t CountedBytes(const uint8_t* text, int32_t length) {
  if (text == nullptr || length <= 0) return 0;
  return length > 16 ? 16u : static_cast<uint32_t>(length);
}

}  // namespace

void Wipe(void* secret, size_t size) {
  volatile uint8_t* bytes = static_cast<volatile uint8_t*>(secret);
  while (size-- != 0) *bytes++ = 0;
}

void DeriveKey(const uint8_t* text, int32_t length, uint8_t key[16]) {
  Md5Digest(text, CountedBytes(text, length), key);
}

int DeriveKeySchedule(const uint8_t* text, KeySchedule* schedule, int32_t length) {
  if (schedule == nullptr) return -1;
  // A missing text with a positive length cannot be digested.
  if (text == nullptr && length > 0) return -1;
  uint8_t key[16];
  DeriveKey(text, length, key);
  const int result = AesSetDecryptKey(key, schedule);
  Wipe(key, sizeof(key));
  return result;
}

void SeedChain(const uint8_t* seed, int32_t seedLength, uint8_t chain[16]) {
  Md5Digest(seed, CountedBytes(seed, seedLength), chain);
}

void CbcDecrypt(const uint8_t* input, uint8_t* output, uint32_t length, uint32_t* outLength,
                const KeySchedule* schedule, uint8_t chain[16]) {
  const uint32_t blocks = length / 16;
  for (uint32_t i = 0; i < blocks; ++i) {
    const uint8_t* in = input + 16 * i;
    uint8_t plain[16];
    AesDecryptBlock(in, plain, schedule);
    for (int k = 0; k < 16; ++k) plain[k] ^= chain[k];
    // The ciphertext block is taken before the output is written, so that
    // decrypting in place works as well.
    memcpy(chain, in, 16);
    memcpy(output + 16 * i, plain, 16);
  }
  *outLength = 16 * blocks;
}

void CbcEncrypt(const uint8_t* input, uint8_t* output, size_t length, const KeySchedule* schedule,
                uint8_t chain[16]) {
  for (size_t offset = 0; offset + 16 <= length; offset += 16) {
    for (int k = 0; k < 16; ++k) chain[k] ^= input[offset + k];
    AesEncryptBlock(chain, chain, schedule);
    memcpy(output + offset, chain, 16);
  }
}

uint32_t RoundUp16(uint32_t count) {
  return (count + 15u) & ~15u;
}
