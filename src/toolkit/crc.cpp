// SPDX-License-Identifier: BSD-2-Clause
#include "toolkit/crc.h"

#include <algorithm>

#include "format/crc32.h"

namespace {

const Crc32Table& Table() {
  // Built on first use; safe when threads get here together.
  static const Crc32Table table = [] {
    Crc32Table t;
    BuildCrc32Table(&t);
    return t;
  }();
  return table;
}

}  // namespace

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc) {
  const Crc32Table& table = Table();
  while (size != 0) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(size, 0x40000000));
    crc = Crc32Update(&table, crc, data, n);
    data += n;
    size -= n;
  }
  return crc;
}
