// SPDX-License-Identifier: BSD-2-Clause
// The archive cipher: AES-128 in chained (CBC) mode under a key derived from
// a key text by MD5. Every function works on state the caller owns (a key
// schedule, a 16-byte chaining vector), so any number of threads may encrypt
// or decrypt at once.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "cipher/aes.h"

// The 16 bytes that a right key decrypts the key-check block to, and whose
// MD5 digest seeds the chain of every encrypted run ("QX5-SFX-KEYCHECK").
extern const uint8_t CheckConstant[16];

// The AES key a key text stands for: MD5 of its first min(length, 16) bytes
// (none for a negative length or a missing text).
void DeriveKey(const uint8_t* text, int32_t length, uint8_t key[16]);

// Builds the decryption schedule of DeriveKey(text, length). Returns 0, or
// -1 when schedule is null or a missing text has a positive length.
int DeriveKeySchedule(const uint8_t* text, KeySchedule* schedule, int32_t length);

// Sets `chain` to MD5 of the first min(seedLength, 16) bytes of seed.
void SeedChain(const uint8_t* seed, int32_t seedLength, uint8_t chain[16]);

// Decrypts the whole 16-byte blocks of `length` bytes from input to output and
// stores their byte count in *outLength; lengths below 16 write nothing. The
// chain runs on across calls; input and output may be the same buffer.
void CbcDecrypt(const uint8_t* input, uint8_t* output, uint32_t length, uint32_t* outLength,
                const KeySchedule* schedule, uint8_t chain[16]);

// Encrypts `length` bytes, a multiple of 16, with an encryption schedule
// (AesSetEncryptKey); the chain runs on across calls; input and output may be
// the same buffer.
void CbcEncrypt(const uint8_t* input, uint8_t* output, size_t length, const KeySchedule* schedule,
                uint8_t chain[16]);

// Rounds up to a multiple of 16 in unsigned 32-bit arithmetic; 0 stays 0.
uint32_t RoundUp16(uint32_t count);

// Overwrites a secret (a key, a schedule, a typed text) with zeros in a way
// the compiler keeps.
void Wipe(void* secret, size_t size);
