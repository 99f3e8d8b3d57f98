// SPDX-License-Identifier: BSD-2-Clause
#include "cipher/md5.h"

#include <string.h>

#include "cipher/cipher.h"

namespace {

inline uint32_t LoadLittle(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void StoreLittle(uint8_t* p, uint32_t word) {
  p[0] = static_cast<uint8_t>(word);
  p[1] = static_cast<uint8_t>(word >> 8);
  p[2] = static_cast<uint8_t>(word >> 16);
  p[3] = static_cast<uint8_t>(word >> 24);
}

inline uint32_t RotateLeft(uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}

inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) {
  return (x & y) | (~x & z);
}
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) {
  return (x & z) | (y & ~z);
}
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) {
  return x ^ y ^ z;
}
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) {
  return y ^ (x | ~z);
}

// The additive constant of each of the 64 steps: the integer part of
// abs(sin(i + 1)) * 2^32.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// The rotation of each step, by round and by step within a group of four.
constexpr uint8_t kShift[4][4] = {
    {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

}  // namespace

void Md5Init(Md5Context* context) {
  context->count[0] = 0;
  context->count[1] = 0;
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
}

void Md5Update(Md5Context* context, const uint8_t* data, uint32_t length) {
  if (length == 0) return;
  uint32_t index = (context->count[0] >> 3) & 0x3f;
  const uint32_t addedBits = length << 3;
  context->count[0] += addedBits;
  if (context->count[0] < addedBits) ++context->count[1];
  context->count[1] += length >> 29;

  const uint32_t space = 64 - index;
  uint32_t i = 0;
  if (length >= space) {
    memcpy(context->buffer + index, data, space);
    Md5Transform(context, context->buffer);
    for (i = space; length - i >= 64; i += 64) Md5Transform(context, data + i);
    index = 0;
  }
  memcpy(context->buffer + index, data + i, length - i);
}

void Md5Final(uint8_t digest[16], Md5Context* context) {
  static const uint8_t kPadding[64] = {0x80};
  uint8_t bits[8];
  StoreLittle(bits, context->count[0]);
  StoreLittle(bits + 4, context->count[1]);
  const uint32_t index = (context->count[0] >> 3) & 0x3f;
  const uint32_t padLength = index < 56 ? 56 - index : 120 - index;
  Md5Update(context, kPadding, padLength);
  Md5Update(context, bits, 8);
  for (int i = 0; i < 4; ++i) StoreLittle(digest + 4 * i, context->state[i]);
  // The buffer still holds the tail of the message; clear all of it.
  Wipe(context, sizeof(*context));
}

void Md5Transform(Md5Context* context, const uint8_t* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLittle(block + 4 * i);
  uint32_t a = context->state[0];
  uint32_t b = context->state[1];
  uint32_t c = context->state[2];
  uint32_t d = context->state[3];

  // 64 steps in four rounds of 16, each with its own function and order of
  // the block's words: a = b + ((a + f(b, c, d) + x[k] + t) <<< s), then the
  // four words turn (a, b, c, d) <- (d, a', b, c).
  for (int i = 0; i < 64; ++i) {
    const int round = i >> 4;
    uint32_t f;
    int k;
    if (round == 0) {
      f = F(b, c, d);
      k = i;
    } else if (round == 1) {
      f = G(b, c, d);
      k = (5 * i + 1) & 15;
    } else if (round == 2) {
      f = H(b, c, d);
      k = (3 * i + 5) & 15;
    } else {
      f = I(b, c, d);
      k = (7 * i) & 15;
    }
    const uint32_t turned = b + RotateLeft(a + f + x[k] + kSine[i], kShift[round][i & 3]);
    a = d;
    d = c;
    c = b;
    b = turned;
  }

  context->state[0] += a;
  context->state[1] += b;
  context->state[2] += c;
  context->state[3] += d;
  // The block words may be key text.
  Wipe(x, sizeof(x));
}

void Md5Digest(const uint8_t* data, uint32_t length, uint8_t digest[16]) {
  Md5Context context;
  Md5Init(&context);
  Md5Update(&context, data, length);
  Md5Final(digest, &context);
}
