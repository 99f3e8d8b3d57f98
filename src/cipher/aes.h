// SPDX-License-Identifier: BSD-2-Clause
// AES-128 block cipher and key expansion (FIPS-197).
#pragma once

#include <stdint.h>

// Eleven round keys of four words each. A word carries four schedule bytes,
// the first in its most significant 8 bits, as the words of FIPS-197 do.
//
// An encryption schedule holds w[0..43] of the key expansion. A decryption
// schedule holds the round keys of the equivalent inverse cipher: the
// encryption round keys in reverse order, with InvMixColumns applied to round
// keys 1 to 9.
struct KeySchedule {
  uint32_t words[44];
};

// Expands a 16-byte key into an encryption schedule. Returns 0, or -1 with
// nothing written when key or schedule is null.
int AesSetEncryptKey(const uint8_t* key, KeySchedule* schedule);

// Expands a 16-byte key into a decryption schedule. Returns 0, or -1 with
// nothing written when key or schedule is null.
int AesSetDecryptKey(const uint8_t* key, KeySchedule* schedule);

// Decrypts one 16-byte block with a decryption schedule. The whole input is
// read before any output is written, so in and out may be the same block.
void AesDecryptBlock(const uint8_t* in, uint8_t* out, const KeySchedule* schedule);

// Encrypts one 16-byte block with an encryption schedule. in and out may be
// the same block.
void AesEncryptBlock(const uint8_t* in, uint8_t* out, const KeySchedule* schedule);
