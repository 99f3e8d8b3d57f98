// SPDX-License-Identifier: BSD-2-Clause
// The MD5 message digest (RFC 1321).
#pragma once

#include <stdint.h>

struct Md5Context {
  uint32_t state[4];   // A, B, C, D
  uint32_t count[2];   // bits processed modulo 2^64, low word first
  uint8_t buffer[64];  // input not yet processed: count / 8 mod 64 bytes
};

void Md5Init(Md5Context* context);

// Adds length bytes of input (data may be null when length is 0).
void Md5Update(Md5Context* context, const uint8_t* data, uint32_t length);

// Pads, writes the 16-byte digest and clears the whole context.
void Md5Final(uint8_t digest[16], Md5Context* context);

// Runs the 64 steps of the compression function on one 64-byte block.
void Md5Transform(Md5Context* context, const uint8_t* block);

// Digest of one piece of input: Md5Init, Md5Update, Md5Final.
void Md5Digest(const uint8_t* data, uint32_t length, uint8_t digest[16]);
