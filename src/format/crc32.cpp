// SPDX-License-Identifier: BSD-2-Clause
#include "format/crc32.h"

#include "format/format.h"

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

}  // namespace

// Each b gets its CRC register after the one byte b, eight bits at a time. The term 0u - (c & 1)
// is all ones only when the low bit is set, so the polynomial is XORed in without a branch.
void BuildCrc32Table(Crc32Table* table) {
  uint32_t(*e)[256] = table->entries;
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t c = b;
    for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ (kPolynomial & (0u - (c & 1)));
    e[0][b] = c;
  }
  // Row k is row k-1 advanced over one more zero byte.
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t c = e[0][b];
    for (int k = 1; k < 16; ++k) {
      c = (c >> 8) ^ e[0][c & 0xFF];
      e[k][b] = c;
    }
  }
}

uint32_t Crc32Update(const Crc32Table* table, uint32_t crc, const uint8_t* data, uint32_t size) {
  const uint32_t(*e)[256] = table->entries;
  // The register is inverted on entry and on return, so a start of 0 gives the 0xFFFFFFFF initial
  // value, and a result fed back in continues the same CRC.
  crc = ~crc;
  for (; size >= 16; size -= 16, data += 16) {
    const uint32_t a = LoadU32(data) ^ crc;
    const uint32_t b = LoadU32(data + 4);
    const uint32_t c = LoadU32(data + 8);
    const uint32_t d = LoadU32(data + 12);
    // The first byte of the block has 15 bytes after it, so it takes row 15, and the last byte
    // takes row 0.
    crc = e[15][a & 0xFF] ^ e[14][(a >> 8) & 0xFF] ^ e[13][(a >> 16) & 0xFF] ^ e[12][a >> 24] ^
          e[11][b & 0xFF] ^ e[10][(b >> 8) & 0xFF] ^ e[9][(b >> 16) & 0xFF] ^ e[8][b >> 24] ^
          e[7][c & 0xFF] ^ e[6][(c >> 8) & 0xFF] ^ e[5][(c >> 16) & 0xFF] ^ e[4][c >> 24] ^
          e[3][d & 0xFF] ^ e[2][(d >> 8) & 0xFF] ^ e[1][(d >> 16) & 0xFF] ^ e[0][d >> 24];
  }
  for (; size != 0; --size) crc = (crc >> 8) ^ e[0][(crc ^ *data++) & 0xFF];
  return ~crc;
}
