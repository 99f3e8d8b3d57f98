// SPDX-License-Identifier: BSD-2-Clause
#include "cipher/sha256.h"

#include <string.h>

#include "cipher/cipher.h"

namespace {

// The first 32 bits of the fractional parts of the cube roots of the first
// 64 primes.
const uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The first 32 bits of the fractional parts of the square roots of the
// first 8 primes.
const uint32_t kInitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

inline uint32_t RotateRight(uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

inline uint32_t LoadBig(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

inline void StoreBig(uint8_t* p, uint32_t word) {
  p[0] = static_cast<uint8_t>(word >> 24);
  p[1] = static_cast<uint8_t>(word >> 16);
  p[2] = static_cast<uint8_t>(word >> 8);
  p[3] = static_cast<uint8_t>(word);
}

// The compression function over one 64-byte block.
void Transform(uint32_t state[8], const uint8_t* block) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i) w[i] = LoadBig(block + 4 * i);
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = RotateRight(w[i - 15], 7) ^ RotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = RotateRight(w[i - 2], 17) ^ RotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int i = 0; i < 64; ++i) {
    const uint32_t t1 = h + (RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25)) +
                        ((e & f) ^ (~e & g)) + kRoundConstants[i] + w[i];
    const uint32_t t2 = (RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22)) +
                        ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

// One more HMAC round in PBKDF2: `block` holds a 32-byte digest, padded as
// the only block after a 64-byte key block; the digest of the inner (then
// outer) keyed state over it replaces the digest in place.
void HashPaddedDigest(const uint32_t keyed[8], uint8_t block[64]) {
  uint32_t state[8];
  memcpy(state, keyed, sizeof state);
  Transform(state, block);
  for (int i = 0; i < 8; ++i) StoreBig(block + 4 * i, state[i]);
}

}  // namespace

void Sha256Init(Sha256Context* context) {
  memcpy(context->state, kInitialState, sizeof kInitialState);
  context->count[0] = context->count[1] = 0;
}

void Sha256Update(Sha256Context* context, const uint8_t* data, uint32_t length) {
  uint32_t held = context->count[0] % kSha256BlockSize;
  context->count[0] += length;
  if (context->count[0] < length) ++context->count[1];
  while (length != 0) {
    uint32_t n = kSha256BlockSize - held;
    if (n > length) n = length;
    memcpy(context->buffer + held, data, n);
    data += n;
    length -= n;
    held += n;
    if (held == kSha256BlockSize) {
      Transform(context->state, context->buffer);
      held = 0;
    }
  }
}

void Sha256Final(Sha256Context* context, uint8_t digest[32]) {
  // The bit count, taken before the padding is added.
  const uint32_t high = context->count[1] << 3 | context->count[0] >> 29;
  const uint32_t low = context->count[0] << 3;
  uint8_t pad[kSha256BlockSize + 8] = {0x80};
  const uint32_t held = context->count[0] % kSha256BlockSize;
  const uint32_t padLength = (held < 56 ? 56 : 120) - held;
  StoreBig(pad + padLength, high);
  StoreBig(pad + padLength + 4, low);
  Sha256Update(context, pad, padLength + 8);
  for (int i = 0; i < 8; ++i) StoreBig(digest + 4 * i, context->state[i]);
}

void HmacSha256Init(HmacSha256Context* context, const uint8_t* key, uint32_t keyLength) {
  uint8_t pad[kSha256BlockSize] = {};
  if (keyLength > kSha256BlockSize) {
    Sha256Init(&context->inner);
    Sha256Update(&context->inner, key, keyLength);
    Sha256Final(&context->inner, pad);
  } else if (keyLength != 0) {
    memcpy(pad, key, keyLength);
  }
  for (uint8_t& byte : pad) byte ^= 0x36;
  Sha256Init(&context->inner);
  Sha256Update(&context->inner, pad, kSha256BlockSize);
  // 0x36 ^ 0x5C: the outer pad from the inner one.
  for (uint8_t& byte : pad) byte ^= 0x6A;
  Sha256Init(&context->outer);
  Sha256Update(&context->outer, pad, kSha256BlockSize);
  Wipe(pad, sizeof pad);
}

void HmacSha256Update(HmacSha256Context* context, const uint8_t* data, uint32_t length) {
  Sha256Update(&context->inner, data, length);
}

void HmacSha256Final(HmacSha256Context* context, uint8_t tag[32]) {
  uint8_t inner[kSha256Size];
  Sha256Final(&context->inner, inner);
  Sha256Update(&context->outer, inner, kSha256Size);
  Sha256Final(&context->outer, tag);
  Wipe(inner, sizeof inner);
  Wipe(context, sizeof *context);
}

int Pbkdf2HmacSha256(const uint8_t* password, uint32_t passwordLength, const uint8_t* salt,
                     uint32_t saltLength, uint32_t iterations, uint8_t* out, uint32_t outLength) {
  if (saltLength > kSha256BlockSize || iterations == 0) return -1;
  HmacSha256Context keyed;
  HmacSha256Init(&keyed, password, passwordLength);
  // A digest padded as the second block of a hash: the 0x80 after it and
  // the bit length of 64 + 32 bytes at its end.
  uint8_t block[kSha256BlockSize] = {};
  block[kSha256Size] = 0x80;
  block[kSha256BlockSize - 2] = (kSha256BlockSize + kSha256Size) * 8 >> 8;
  uint8_t sum[kSha256Size];
  for (uint32_t index = 1; outLength != 0; ++index) {
    // U1 = HMAC(password, salt || index), in full; then each U(i+1) from
    // U(i) with the keyed states alone.
    HmacSha256Context first = keyed;
    uint8_t counter[4];
    StoreBig(counter, index);
    HmacSha256Update(&first, salt, saltLength);
    HmacSha256Update(&first, counter, sizeof counter);
    HmacSha256Final(&first, block);
    memcpy(sum, block, kSha256Size);
    for (uint32_t round = 1; round < iterations; ++round) {
      HashPaddedDigest(keyed.inner.state, block);
      HashPaddedDigest(keyed.outer.state, block);
      for (uint32_t k = 0; k < kSha256Size; ++k) sum[k] ^= block[k];
    }
    const uint32_t n = outLength < kSha256Size ? outLength : kSha256Size;
    memcpy(out, sum, n);
    out += n;
    outLength -= n;
  }
  Wipe(&keyed, sizeof keyed);
  Wipe(block, sizeof block);
  Wipe(sum, sizeof sum);
  return 0;
}

bool EqualInConstantTime(const uint8_t* a, const uint8_t* b, uint32_t length) {
  volatile uint8_t difference = 0;
  for (uint32_t i = 0; i < length; ++i) difference = difference | (a[i] ^ b[i]);
  return difference == 0;
}
