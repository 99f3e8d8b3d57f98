// SPDX-License-Identifier: BSD-2-Clause
// qxpack: builds self-extracting archives around the qxsfx stub, and lists,
// tests and extracts them.
#include <string>
#include <vector>

#include "commands.h"

int main(int argc, char** argv) {
  return qxpack::Main(std::vector<std::string>(argv + 1, argv + argc), qxpack::Settings{});
}
