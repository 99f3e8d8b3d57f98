// SPDX-License-Identifier: BSD-2-Clause
// The CRC-32 by its definition, one bit at a time (reflected polynomial
// 0xEDB88320): what the tests check the table-driven CRC and the writer's
// data checks against.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace qxtest {

inline uint32_t BitwiseCrc32(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (crc & 1 ? 0xEDB88320u : 0);
  }
  return ~crc;
}

}  // namespace qxtest
