// SPDX-License-Identifier: BSD-2-Clause
// Writes a self-extracting file holding one file of a given size, for the
// memory and speed measurements of bench_extract.sh.
//   make_sfx STUB OUT MEGABYTES [chunked|unchunked] [KEY]
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "toolkit/writer.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: make_sfx STUB OUT MEGABYTES [chunked|unchunked] [KEY]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<uint8_t> stub((std::istreambuf_iterator<char>(in)), {});
  size_t size = static_cast<size_t>(atof(argv[3]) * 1024 * 1024);
  // Half text-like, half random bytes: both chunk forms occur.
  std::vector<uint8_t> data(size);
  std::mt19937 random(7);
  for (size_t i = 0; i < size; ++i) {
    data[i] = (i / 65536) % 2 ? static_cast<uint8_t>(random())
                              : static_cast<uint8_t>("the quick brown fox "[i % 20]);
  }
  ArchiveDescription d;
  d.dataForm =
      argc > 4 && std::string(argv[4]) == "unchunked" ? DataForm::kUnchunked : DataForm::kChunked;
  if (argc > 5) d.key = argv[5];
  d.files.push_back({"payload.bin", -1, std::move(data)});
  d.files.back().writeTime = 1700000000;
  std::vector<uint8_t> sfx = AppendToStub(stub, BuildArchive(d));
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(sfx.data()), static_cast<std::streamsize>(sfx.size()));
  return out ? 0 : 1;
}
