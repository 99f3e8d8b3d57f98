// The process-wide cipher: mode word, chaining vector and key schedule, and the
// operations that seed them and decrypt runs of blocks.
#include <string.h>

#include "cipher/cipher.h"
#include "cipher/md5.h"

const uint8_t CheckConstant[16] = {'Q', 'X', '5', '-', 'S', 'F', 'X', '-',
                                   'K', 'E', 'Y', 'C', 'H', 'E', 'C', 'K'};

namespace {

int32_t gCipherMode = kCipherBlockMode;
uint8_t gChainVector[16];
KeySchedule gKeySchedule;

// How many bytes of a key or seed text count: min(length, 16), and none for a
// negative length or a missing text.
uint32_t CountedBytes(const uint8_t* text, int32_t length) {
  if (text == nullptr || length <= 0) return 0;
  return length > 16 ? 16u : static_cast<uint32_t>(length);
}

void Wipe(void* p, size_t n) {
  volatile uint8_t* bytes = static_cast<volatile uint8_t*>(p);
  while (n-- != 0) *bytes++ = 0;
}

}  // namespace

int32_t CipherMode() {
  return gCipherMode;
}

const uint8_t* ChainVector() {
  return gChainVector;
}

KeySchedule* ProcessKeySchedule() {
  return &gKeySchedule;
}

void SetCipher(int32_t mode, const uint8_t* seed, int32_t seedLength) {
  gCipherMode = mode;
  if (mode == kCipherChainedMode) Md5Digest(seed, CountedBytes(seed, seedLength), gChainVector);
}

void DecryptBlocks(const uint8_t* input, uint8_t* output, uint32_t length, uint32_t* outLength,
                   const KeySchedule* schedule) {
  const uint32_t blocks = length / 16;
  if (gCipherMode == kCipherChainedMode) {
    for (uint32_t i = 0; i < blocks; ++i) {
      const uint8_t* in = input + 16 * i;
      uint8_t plain[16];
      AesDecryptBlock(in, plain, schedule);
      for (int k = 0; k < 16; ++k) plain[k] ^= gChainVector[k];
      // The ciphertext block is taken before the output is written, so that
      // decrypting in place works as well.
      memcpy(gChainVector, in, 16);
      memcpy(output + 16 * i, plain, 16);
    }
  } else {
    for (uint32_t i = 0; i < blocks; ++i)
      AesDecryptBlock(input + 16 * i, output + 16 * i, schedule);
  }
  *outLength = 16 * blocks;
}

int DeriveKeySchedule(const uint8_t* text, KeySchedule* schedule, int32_t length) {
  if (schedule == nullptr) return -1;
  // A missing text with a positive length cannot be digested.
  if (text == nullptr && length > 0) return -1;
  uint8_t key[16];
  Md5Digest(text, CountedBytes(text, length), key);
  const int result = AesSetDecryptKey(key, schedule);
  Wipe(key, sizeof(key));
  return result;
}

uint32_t RoundUp16(uint32_t count) {
  return (count + 15u) & ~15u;
}
