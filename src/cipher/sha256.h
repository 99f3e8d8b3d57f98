// SPDX-License-Identifier: BSD-2-Clause
// SHA-256 (FIPS 180-4), HMAC-SHA256 (RFC 2104) and PBKDF2-HMAC-SHA256
// (RFC 8018) over state the caller owns; nothing is allocated.
#pragma once

#include <stdint.h>

constexpr uint32_t kSha256Size = 32;
constexpr uint32_t kSha256BlockSize = 64;

struct Sha256Context {
  uint32_t state[8];
  uint32_t count[2];   // bytes processed, low word first
  uint8_t buffer[64];  // input not yet processed: count mod 64 bytes
};

void Sha256Init(Sha256Context* context);
// Adds `length` bytes (data may be null when length is 0).
void Sha256Update(Sha256Context* context, const uint8_t* data, uint32_t length);
// Pads and writes the 32-byte digest; the context is then spent.
void Sha256Final(Sha256Context* context, uint8_t digest[32]);

// HMAC-SHA256: the inner context is fed the message; the outer one waits,
// already keyed, for the inner digest.
struct HmacSha256Context {
  Sha256Context inner;
  Sha256Context outer;
};

// Keys a context; a key longer than 64 bytes is hashed first.
void HmacSha256Init(HmacSha256Context* context, const uint8_t* key, uint32_t keyLength);
void HmacSha256Update(HmacSha256Context* context, const uint8_t* data, uint32_t length);
// Writes the 32-byte tag and wipes the context.
void HmacSha256Final(HmacSha256Context* context, uint8_t tag[32]);

// PBKDF2 with HMAC-SHA256 as its function: `outLength` bytes of key from a
// password, a salt of at most 64 bytes and `iterations` (at least 1) rounds.
// Returns 0, or -1 for a salt too long or no rounds.
int Pbkdf2HmacSha256(const uint8_t* password, uint32_t passwordLength, const uint8_t* salt,
                     uint32_t saltLength, uint32_t iterations, uint8_t* out, uint32_t outLength);

// Compares `length` bytes in time that does not depend on where they differ:
// true when they are equal.
bool EqualInConstantTime(const uint8_t* a, const uint8_t* b, uint32_t length);
