// SPDX-License-Identifier: BSD-2-Clause
// Writes an archive (without a stub) whose catalogue claims far more than
// its bytes, at the codec's densest, for bench_bombs.sh:
//   make_bomb pool OUT    65535 name-pool entries of 65535 zero bytes each,
//                         which no record names (about 20 MB)
//   make_bomb table OUT   a file table of 16.7 million records alike
//                         (about 3 MB)
// The archives are the hostile table's bombs at full size.
#include <stdio.h>
#include <string.h>

#include <fstream>

#include "format/format.h"
#include "support/hostile_archives.h"
#include "toolkit/writer.h"

int main(int argc, char** argv) {
  if (argc != 3 || (strcmp(argv[1], "pool") != 0 && strcmp(argv[1], "table") != 0)) {
    fprintf(stderr, "usage: make_bomb pool|table OUT\n");
    return 2;
  }
  ArchiveImage image;
  if (strcmp(argv[1], "pool") == 0) {
    // As many entries as the pool's count can give, behind the small
    // archive's own.
    const ArchiveImage base = qxtest::NamePoolBomb(0, false);
    const uint32_t own = LoadU16(&base.bytes[base.layout.poolOffset]);
    image = qxtest::NamePoolBomb(kMaxPoolEntries - own, false);
  } else {
    image = qxtest::FileTableBomb(16u << 20);
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.bytes.data()),
            static_cast<std::streamsize>(image.bytes.size()));
  printf("%s: %zu bytes\n", argv[2], image.bytes.size());
  return out ? 0 : 1;
}
