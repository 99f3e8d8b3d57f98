// SPDX-License-Identifier: BSD-2-Clause
// Table-driven AES-128 decryption: each middle round is sixteen lookups in
// Td0..Td3, the last round sixteen lookups in the inverse S-box. The tables
// are computed by the compiler from the S-box and live in read-only data.
#include "cipher/aes.h"

#include "cipher/aes_tables.h"

namespace {

// Td0[x] holds 0e.y, 09.y, 0d.y, 0b.y (most significant first) for
// y = InvSbox[x]; Td1..Td3 are Td0 rotated right by 8, 16 and 24 bits.
struct WordTable {
  uint32_t at[256];
};
struct ByteTable {
  uint8_t at[256];
};

constexpr ByteTable BuildInvSbox() {
  ByteTable t{};
  for (int x = 0; x < 256; ++x) t.at[kAesSbox[x]] = static_cast<uint8_t>(x);
  return t;
}

constexpr ByteTable kInvSbox = BuildInvSbox();

constexpr WordTable BuildTd(int rotation) {
  WordTable t{};
  for (int x = 0; x < 256; ++x) {
    const uint8_t y = kInvSbox.at[x];
    const uint32_t word = AesPackWord(AesGfMultiply(y, 0x0e), AesGfMultiply(y, 0x09),
                                      AesGfMultiply(y, 0x0d), AesGfMultiply(y, 0x0b));
    t.at[x] = rotation == 0 ? word : AesRotateRight(word, rotation);
  }
  return t;
}

constexpr WordTable kTd0 = BuildTd(0);

// Anchors against the published tables.
static_assert(kInvSbox.at[0x00] == 0x52 && kInvSbox.at[0xff] == 0x7d);
static_assert(kTd0.at[0x00] == 0x51f4a750 && kTd0.at[0xff] == 0xd0b85742);
static_assert(BuildTd(24).at[0x01] == 0x4165537e);

inline uint32_t Td0(unsigned x) {
  return kTd0.at[x];
}
#ifdef _WIN32
// The 32 KB Windows stub keeps Td0 alone and rotates it: 3 KB less, and
// decryption is not what bounds extraction.
inline uint32_t Td1(unsigned x) {
  return AesRotateRight(kTd0.at[x], 8);
}
inline uint32_t Td2(unsigned x) {
  return AesRotateRight(kTd0.at[x], 16);
}
inline uint32_t Td3(unsigned x) {
  return AesRotateRight(kTd0.at[x], 24);
}
#else
constexpr WordTable kTd1 = BuildTd(8);
constexpr WordTable kTd2 = BuildTd(16);
constexpr WordTable kTd3 = BuildTd(24);
inline uint32_t Td1(unsigned x) {
  return kTd1.at[x];
}
inline uint32_t Td2(unsigned x) {
  return kTd2.at[x];
}
inline uint32_t Td3(unsigned x) {
  return kTd3.at[x];
}
#endif

inline uint32_t SubWord(uint32_t w) {
  return AesPackWord(kAesSbox[w >> 24], kAesSbox[(w >> 16) & 0xff], kAesSbox[(w >> 8) & 0xff],
                     kAesSbox[w & 0xff]);
}

// InvMixColumns of one word: the S-box lookups cancel the inverse S-box that
// is built into the Td tables.
inline uint32_t InvMixColumn(uint32_t w) {
  return Td0(kAesSbox[w >> 24]) ^ Td1(kAesSbox[(w >> 16) & 0xff]) ^ Td2(kAesSbox[(w >> 8) & 0xff]) ^
         Td3(kAesSbox[w & 0xff]);
}

// One middle round of the equivalent inverse cipher: InvSubBytes,
// InvShiftRows and InvMixColumns through the tables, then AddRoundKey.
__attribute__((always_inline)) inline void InvRound(const uint32_t* rk, uint32_t s0, uint32_t s1,
                                                    uint32_t s2, uint32_t s3, uint32_t& t0,
                                                    uint32_t& t1, uint32_t& t2, uint32_t& t3) {
  t0 = Td0(s0 >> 24) ^ Td1((s3 >> 16) & 0xff) ^ Td2((s2 >> 8) & 0xff) ^ Td3(s1 & 0xff) ^ rk[0];
  t1 = Td0(s1 >> 24) ^ Td1((s0 >> 16) & 0xff) ^ Td2((s3 >> 8) & 0xff) ^ Td3(s2 & 0xff) ^ rk[1];
  t2 = Td0(s2 >> 24) ^ Td1((s1 >> 16) & 0xff) ^ Td2((s0 >> 8) & 0xff) ^ Td3(s3 & 0xff) ^ rk[2];
  t3 = Td0(s3 >> 24) ^ Td1((s2 >> 16) & 0xff) ^ Td2((s1 >> 8) & 0xff) ^ Td3(s0 & 0xff) ^ rk[3];
}

// The last round: InvSubBytes and InvShiftRows through the inverse S-box.
inline uint32_t LastRoundColumn(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t key) {
  return AesPackWord(kInvSbox.at[a >> 24], kInvSbox.at[(b >> 16) & 0xff],
                     kInvSbox.at[(c >> 8) & 0xff], kInvSbox.at[d & 0xff]) ^
         key;
}

}  // namespace

int AesSetEncryptKey(const uint8_t* key, KeySchedule* schedule) {
  if (key == nullptr || schedule == nullptr) return -1;
  uint32_t* w = schedule->words;
  for (int i = 0; i < 4; ++i) w[i] = AesLoadWord(key + 4 * i);
  uint8_t rcon = 0x01;
  for (int i = 4; i < 44; ++i) {
    uint32_t temp = w[i - 1];
    if (i % 4 == 0) {
      temp = SubWord((temp << 8) | (temp >> 24)) ^ (static_cast<uint32_t>(rcon) << 24);
      rcon = AesXtime(rcon);
    }
    w[i] = w[i - 4] ^ temp;
  }
  return 0;
}

int AesSetDecryptKey(const uint8_t* key, KeySchedule* schedule) {
  if (AesSetEncryptKey(key, schedule) != 0) return -1;
  uint32_t* w = schedule->words;
  for (int i = 0, j = 40; i < j; i += 4, j -= 4) {
    for (int k = 0; k < 4; ++k) {
      const uint32_t temp = w[i + k];
      w[i + k] = w[j + k];
      w[j + k] = temp;
    }
  }
  for (int i = 4; i < 40; ++i) w[i] = InvMixColumn(w[i]);
  return 0;
}

void AesDecryptBlock(const uint8_t* in, uint8_t* out, const KeySchedule* schedule) {
  const uint32_t* rk = schedule->words;
  uint32_t s0 = AesLoadWord(in) ^ rk[0];
  uint32_t s1 = AesLoadWord(in + 4) ^ rk[1];
  uint32_t s2 = AesLoadWord(in + 8) ^ rk[2];
  uint32_t s3 = AesLoadWord(in + 12) ^ rk[3];
  uint32_t t0, t1, t2, t3;
  // Nine middle rounds: one round's code, run nine times.
  for (int round = 1;; ++round) {
    InvRound(rk + 4 * round, s0, s1, s2, s3, t0, t1, t2, t3);
    if (round == 9) break;
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  AesStoreWord(out, LastRoundColumn(t0, t3, t2, t1, rk[40]));
  AesStoreWord(out + 4, LastRoundColumn(t1, t0, t3, t2, rk[41]));
  AesStoreWord(out + 8, LastRoundColumn(t2, t1, t0, t3, rk[42]));
  AesStoreWord(out + 12, LastRoundColumn(t3, t2, t1, t0, rk[43]));
}
