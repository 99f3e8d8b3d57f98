// SPDX-License-Identifier: BSD-2-Clause
// The extractor stubs qxpack packs: which system each is for, and where
// qxpack finds its own.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "format/name_rule.h"

namespace qxpack {

// The system a stub runs on, and whose names its archive must hold.
enum class Platform { kLinux, kWindows };

inline NameRules NameRulesOf(Platform platform) {
  return platform == Platform::kWindows ? kWindowsNames : kPosixNames;
}

// The system qxpack runs on: the target of its own stub by default.
Platform OwnPlatform();

// The folder that holds the running program.
std::string ProgramFolder();

// Where qxpack looks for its own stub for `target`, in order: beside itself
// (a build folder: bin/qxsfx beside bin/qxpack, the Windows stub too), then
// ../lib/qx and ../share/qx from its folder (an installed qxpack:
// PREFIX/bin/qxpack and PREFIX/lib/qx/qxsfx, or PREFIX/share/qx/qxsfx as
// installs before put it). The Linux stub is qxsfx, the Windows one
// qxsfx.exe.
std::vector<std::string> StubPlaces(Platform target);

struct Stub {
  std::string path;
  std::vector<uint8_t> bytes;
  Platform platform;
};

// The stub that --stub names, or qxpack's own for --target (linux by
// default), read whole. Fails when there is none (naming every place looked
// at), when it is no Linux or Windows program, when it is not for the
// target given, and when it already holds an archive.
Stub LoadStub(const ParsedCommand& c);

}  // namespace qxpack
