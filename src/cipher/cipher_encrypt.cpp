/*
 * Encrypts archive data on the builder side: AES-128 through compile-time tables, chained (CBC)
 * over 16-byte blocks. A key text becomes an AES key by MD5 of at most its first 16 bytes.
 * CbcEncryptor holds the schedule and the chain, carries the chain across EncryptBlocks calls, and
 * wipes both when destroyed. EncryptRun seeds the chain with MD5 of CheckConstant and zero-pads a
 * last partial block. MakeKeyCheckBlock encrypts CheckConstant using the key itself as the chain.
 */
#include "cipher/cipher_encrypt.h"

#include <string.h>

#include <algorithm>
#include <stdexcept>

#include "cipher/aes_tables.h"
#include "cipher/cipher.h"
#include "cipher/md5.h"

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
// Pins two Te0 entries to their known values, so a slip in AesGfMultiply or in the packing fails
// the build.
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

void Wipe(void* p, size_t n) {
  // The stores go through a volatile pointer, so the compiler cannot drop them as dead even when
  // the memory is never read again.
  volatile uint8_t* bytes = static_cast<volatile uint8_t*>(p);
  while (n-- != 0) *bytes++ = 0;
}

void RequireKeyText(size_t keyLength) {
  // Both entry points that take a key text call this first, so an empty text throws before any key
  // is derived.
  if (keyLength == 0) throw std::invalid_argument("the archive key text is empty");
}

}  // namespace

void AesEncryptBlock(const uint8_t* in, uint8_t* out, const KeySchedule* schedule) {
  const uint32_t* rk = schedule->words;
  uint32_t s0 = AesLoadWord(in) ^ rk[0];
  uint32_t s1 = AesLoadWord(in + 4) ^ rk[1];
  uint32_t s2 = AesLoadWord(in + 8) ^ rk[2];
  uint32_t s3 = AesLoadWord(in + 12) ^ rk[3];
  uint32_t t0, t1, t2, t3;
  // Rounds 1 to 8 run in pairs that swap s and t as the state, so no copying is needed: round 1
  // uses rk+4 and rk+8, and the last pair uses rk+28 and rk+32. Round 9, with rk+36, then leaves
  // the state in t.
  for (int round = 1; round < 9; round += 2) {
    Round(rk + 4 * round, s0, s1, s2, s3, t0, t1, t2, t3);
    Round(rk + 4 * round + 4, t0, t1, t2, t3, s0, s1, s2, s3);
  }
  Round(rk + 36, s0, s1, s2, s3, t0, t1, t2, t3);
  // The last round has no MixColumns. Column j takes row r from column j+r, so output word 1 is
  // built from t1, t2, t3 and t0.
  AesStoreWord(out, LastRoundColumn(t0, t1, t2, t3, rk[40]));
  AesStoreWord(out + 4, LastRoundColumn(t1, t2, t3, t0, rk[41]));
  AesStoreWord(out + 8, LastRoundColumn(t2, t3, t0, t1, rk[42]));
  AesStoreWord(out + 12, LastRoundColumn(t3, t0, t1, t2, rk[43]));
}

void DeriveArchiveKey(const uint8_t* keyText, size_t length, uint8_t key[16]) {
  Md5Digest(keyText, static_cast<uint32_t>(std::min<size_t>(length, 16)), key);
}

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
  for (size_t offset = 0; offset < length; offset += 16) {
    // The plaintext block is XORed into chain_, which holds the previous ciphertext, and encrypted
    // in place. chain_ then holds this ciphertext for the next block, including across calls. Each
    // block is read before out is written, so in and out may be the same buffer.
    for (int k = 0; k < 16; ++k) chain_[k] ^= in[offset + k];
    AesEncryptBlock(chain_, chain_, &schedule_);
    memcpy(out + offset, chain_, 16);
  }
}

size_t CbcEncryptor::EncryptLast(const uint8_t* in, uint8_t* out, size_t length) {
  // For example, length 37 gives whole 32: two blocks are encrypted, and the last 5 bytes go into
  // a zeroed tail that becomes a third block, so 48 is returned. Length 32 returns 32, with no
  // padding block.
  const size_t whole = length - length % 16;
  EncryptBlocks(in, out, whole);
  if (whole == length) return length;
  uint8_t tail[16] = {};
  memcpy(tail, in + whole, length - whole);
  EncryptBlocks(tail, out + whole, 16);
  return whole + 16;
}

CbcEncryptor MakeRunEncryptor(const uint8_t* keyText, size_t keyLength) {
  RequireKeyText(keyLength);
  uint8_t key[16];
  uint8_t chainVector[16];
  DeriveArchiveKey(keyText, keyLength, key);
  Md5Digest(CheckConstant, sizeof(CheckConstant), chainVector);
  CbcEncryptor encryptor(key, chainVector);
  Wipe(key, sizeof(key));
  return encryptor;
}

std::vector<uint8_t> EncryptRun(const uint8_t* keyText, size_t keyLength, const uint8_t* data,
                                size_t size) {
  // This bound keeps RoundUp16 within 32 bits: 0xFFFFFFF0 rounds to itself, but 0xFFFFFFF1 would
  // round up to 2^32 and wrap to 0.
  if (size > 0xFFFFFFF0u) throw std::length_error("encrypted run does not fit in 32 bits");
  CbcEncryptor encryptor = MakeRunEncryptor(keyText, keyLength);
  std::vector<uint8_t> out(RoundUp16(static_cast<uint32_t>(size)));
  encryptor.EncryptLast(data, out.data(), size);
  return out;
}

void MakeKeyCheckBlock(const uint8_t* keyText, size_t keyLength, uint8_t out[16]) {
  RequireKeyText(keyLength);
  uint8_t key[16];
  DeriveArchiveKey(keyText, keyLength, key);
  // With the key also used as the chain, the one block written is AES under the key of
  // CheckConstant XOR key.
  CbcEncryptor encryptor(key, key);
  encryptor.EncryptBlocks(CheckConstant, out, 16);
  Wipe(key, sizeof(key));
}
