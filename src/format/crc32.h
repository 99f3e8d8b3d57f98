// SPDX-License-Identifier: BSD-2-Clause
// CRC-32 as in gzip and zip: the reflected polynomial 0xEDB88320, initial
// value and final XOR 0xFFFFFFFF ("123456789" gives 0xCBF43926).
//
// Table-driven, sixteen bytes a step (slicing by 16). The caller owns the
// table and builds it once: the stub keeps it with its other fixed buffers,
// so its 16 KiB cost no bytes of the stub's file.
#pragma once

#include <stdint.h>

struct Crc32Table {
  // entries[k][b]: the CRC register after byte b followed by k zero bytes.
  uint32_t entries[16][256];
};

void BuildCrc32Table(Crc32Table* table);

// The CRC-32 of the bytes so far (`crc`, 0 for none) continued over `size`
// more bytes: Crc32Update(t, Crc32Update(t, 0, a, n), b, m) is the CRC-32 of
// a and b together.
uint32_t Crc32Update(const Crc32Table* table, uint32_t crc, const uint8_t* data, uint32_t size);
