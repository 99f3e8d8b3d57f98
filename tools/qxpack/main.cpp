// SPDX-License-Identifier: BSD-2-Clause
// qxpack: builds self-extracting archives around the qxsfx stub, and lists,
// tests and extracts them.
#include <string>
#include <vector>

#include "commands.h"
#include "host/host.h"

int main(int argc, char** argv) {
  qxpack::host::PrepareConsole();
  return qxpack::Main(qxpack::host::Arguments(argc, argv), qxpack::Settings{});
}
