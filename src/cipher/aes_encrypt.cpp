// SPDX-License-Identifier: BSD-2-Clause
// Table-driven AES-128 encryption: each middle round is sixteen lookups in
// Te0..Te3, the last round sixteen lookups in the S-box. The tables are
// computed by the compiler. Only the builder encrypts; the stub never links
// this file.
#include "cipher/aes.h"
#include "cipher/aes_tables.h"

namespace {

struct EncryptTables {
  // Te0[x] holds 02.s, s, s, 03.s (most significant first) for s = Sbox[x];
  // Te1..Te3 are Te0 rotated right by 8, 16 and 24 bits.
  uint32_t te[4][256];
};

constexpr EncryptTables BuildEncryptTables() {
  EncryptTables t{};
  for (int x = 0; x < 256; ++x) {
    const uint8_t s = kAesSbox[x];
    const uint32_t word = AesPackWord(AesGfMultiply(s, 2), s, s, AesGfMultiply(s, 3));
    t.te[0][x] = word;
    t.te[1][x] = AesRotateRight(word, 8);
    t.te[2][x] = AesRotateRight(word, 16);
    t.te[3][x] = AesRotateRight(word, 24);
  }
  return t;
}

constexpr EncryptTables kTables = BuildEncryptTables();
static_assert(kTables.te[0][0x00] == 0xc66363a5 && kTables.te[0][0xff] == 0x2c16163a);

constexpr const uint32_t* Te0 = kTables.te[0];
constexpr const uint32_t* Te1 = kTables.te[1];
constexpr const uint32_t* Te2 = kTables.te[2];
constexpr const uint32_t* Te3 = kTables.te[3];

// One middle round: SubBytes, ShiftRows and MixColumns through the tables,
// then AddRoundKey. Column j takes row r from column j + r.
inline void Round(const uint32_t* rk, uint32_t s0, uint32_t s1, uint32_t s2, uint32_t s3,
                  uint32_t& t0, uint32_t& t1, uint32_t& t2, uint32_t& t3) {
  t0 = Te0[s0 >> 24] ^ Te1[(s1 >> 16) & 0xff] ^ Te2[(s2 >> 8) & 0xff] ^ Te3[s3 & 0xff] ^ rk[0];
  t1 = Te0[s1 >> 24] ^ Te1[(s2 >> 16) & 0xff] ^ Te2[(s3 >> 8) & 0xff] ^ Te3[s0 & 0xff] ^ rk[1];
  t2 = Te0[s2 >> 24] ^ Te1[(s3 >> 16) & 0xff] ^ Te2[(s0 >> 8) & 0xff] ^ Te3[s1 & 0xff] ^ rk[2];
  t3 = Te0[s3 >> 24] ^ Te1[(s0 >> 16) & 0xff] ^ Te2[(s1 >> 8) & 0xff] ^ Te3[s2 & 0xff] ^ rk[3];
}

inline uint32_t LastRoundColumn(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t key) {
  return AesPackWord(kAesSbox[a >> 24], kAesSbox[(b >> 16) & 0xff], kAesSbox[(c >> 8) & 0xff],
                     kAesSbox[d & 0xff]) ^
         key;
}

}  // namespace

void AesEncryptBlock(const uint8_t* in, uint8_t* out, const KeySchedule* schedule) {
  const uint32_t* rk = schedule->words;
  uint32_t s0 = AesLoadWord(in) ^ rk[0];
  uint32_t s1 = AesLoadWord(in + 4) ^ rk[1];
  uint32_t s2 = AesLoadWord(in + 8) ^ rk[2];
  uint32_t s3 = AesLoadWord(in + 12) ^ rk[3];
  uint32_t t0, t1, t2, t3;
  for (int round = 1; round < 9; round += 2) {
    Round(rk + 4 * round, s0, s1, s2, s3, t0, t1, t2, t3);
    Round(rk + 4 * round + 4, t0, t1, t2, t3, s0, s1, s2, s3);
  }
  Round(rk + 36, s0, s1, s2, s3, t0, t1, t2, t3);
  AesStoreWord(out, LastRoundColumn(t0, t1, t2, t3, rk[40]));
  AesStoreWord(out + 4, LastRoundColumn(t1, t2, t3, t0, rk[41]));
  AesStoreWord(out + 8, LastRoundColumn(t2, t3, t0, t1, rk[42]));
  AesStoreWord(out + 12, LastRoundColumn(t3, t0, t1, t2, rk[43]));
}
