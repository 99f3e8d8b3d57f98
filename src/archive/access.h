// SPDX-License-Identifier: BSD-2-Clause
// The key and password prompts, and the stub's process-wide cipher: the key
// schedule that a right key leaves behind and the chaining vector of the run
// being decrypted.
#pragma once

#include <stdint.h>

#include "format/result.h"

// Asks for the key up to three times; accepts the first key text under which
// the 16-byte key-check block decrypts to the check constant, leaving its
// schedule as the process-wide key schedule. Returns 0, or 4 after three
// failures.
ResultCode CheckKey(const uint8_t* keyCheckBlock);

// Asks for the password up to three times and compares each entry with the
// stored text. `entry` holds at least 65 bytes. Returns 0, or 1 after three
// failures.
ResultCode CheckPassword(const char* stored, char* entry);

// Puts back the console mode of standard input that a prompt changed, if a
// prompt is under way; safe to call at any moment (an interruption).
void RestoreInputMode();

// Sets the chaining vector to MD5 of the first min(seedLength, 16) bytes of
// seed: every encrypted run starts from SetCipher(CheckConstant, 16).
void SetCipher(const uint8_t* seed, int32_t seedLength);
const uint8_t* ChainVector();

// Decrypts the whole 16-byte blocks of `length` bytes under the process-wide
// key schedule, chained from the process-wide vector, and stores their byte
// count in *outLength.
void DecryptBlocks(const uint8_t* input, uint8_t* output, uint32_t length, uint32_t* outLength);
