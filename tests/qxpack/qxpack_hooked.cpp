// SPDX-License-Identifier: BSD-2-Clause
// qxpack as some tests run it: the shipped program's commands, with the
// settings that only tests change taken from the environment.
//   QXPACK_LIST_MEMORY  the bytes of create's list of files held in memory
//                       (a few, so that the list moves to its temporary file)
#include <stdlib.h>

#include <string>
#include <vector>

#include "qxpack/commands.h"

int main(int argc, char** argv) {
  qxpack::Settings settings;
  if (const char* text = getenv("QXPACK_LIST_MEMORY"); text && *text) {
    char* end = nullptr;
    const unsigned long long bytes = strtoull(text, &end, 10);
    if (*end == 0 && bytes > 0) settings.listMemory = static_cast<size_t>(bytes);
  }
  return qxpack::Main(std::vector<std::string>(argv + 1, argv + argc), settings);
}
