// The process-wide cipher of the stub: AES-128 decryption in chained (CBC) or
// block-by-block mode under a key schedule derived from a key text by MD5.
#pragma once

#include <stdint.h>

#include "cipher/aes.h"

// 1: blocks decrypt one by one; 2: chained. Every other value acts like 1.
constexpr int32_t kCipherBlockMode = 1;
constexpr int32_t kCipherChainedMode = 2;

// The 16 bytes that a right key decrypts the key-check block to, and whose
// MD5 digest seeds the chain of every encrypted run ("QX5-SFX-KEYCHECK").
extern const uint8_t CheckConstant[16];

// Process-wide state, reached through these accessors.
int32_t CipherMode();
const uint8_t* ChainVector();
KeySchedule* ProcessKeySchedule();

// Mode 2 selects chained decryption and sets the chaining vector to MD5 of
// the first min(seedLength, 16) bytes of seed; any other mode is stored and
// leaves the chaining vector alone.
void SetCipher(int32_t mode, const uint8_t* seed, int32_t seedLength);

// Decrypts the whole 16-byte blocks of `length` bytes from input to output
// (separate buffers) and stores their byte count in *outLength; lengths below
// 16 write nothing. The chain runs on across calls.
void DecryptBlocks(const uint8_t* input, uint8_t* output, uint32_t length, uint32_t* outLength,
                   const KeySchedule* schedule);

// Builds the decryption schedule for MD5 of the first min(length, 16) bytes of
// the key text. Returns 0, or -1 when schedule is null.
int DeriveKeySchedule(const uint8_t* text, KeySchedule* schedule, int32_t length);

// Rounds up to a multiple of 16 in unsigned 32-bit arithmetic; 0 stays 0.
uint32_t RoundUp16(uint32_t count);
