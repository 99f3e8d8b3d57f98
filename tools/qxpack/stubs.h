// SPDX-License-Identifier: BSD-2-Clause
// The extractor stubs qxpack packs: which system and processor each is for,
// and where qxpack finds its own.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "format/name_rule.h"
#include "toolkit/byte_source.h"

namespace qxpack {

// The system a stub runs on, and whose names its archive must hold.
enum class Platform { kLinux, kWindows };

inline NameRules NameRulesOf(Platform platform) {
  return platform == Platform::kWindows ? kWindowsNames : kPosixNames;
}

// The system qxpack runs on: the target of its own stub by default.
Platform OwnPlatform();

// The targets --target takes: "linux" (the Linux stub of qxpack's own
// processor), "linux-x86_64", "linux-arm64" and "win32".
extern const std::vector<std::string> kTargets;

// The folder that holds the running program.
std::string ProgramFolder();

// Where qxpack looks for its own stub for `target` (one of kTargets), in
// order: beside itself (a build folder: bin/qxsfx beside bin/qxpack, the
// other stubs too), then ../lib/qx and ../share/qx from its folder (an
// installed qxpack: PREFIX/bin/qxpack and PREFIX/lib/qx/qxsfx, or
// PREFIX/share/qx/qxsfx as installs before put it). The Linux stub of
// qxpack's own processor is qxsfx, the others qxsfx-linux-x86_64 and
// qxsfx-linux-arm64 (qxsfx too, for the target of qxpack's own processor),
// the Windows one qxsfx.exe.
std::vector<std::string> StubPlaces(const std::string& target);

// What a program was built for, from its ELF header or its MZ and PE
// headers.
struct ProgramKind {
  Platform platform;
  // "linux-x86_64", "linux-arm64", "linux-i386", "win32" or "win64"; "" for
  // a processor qxpack has no target for.
  std::string target;
  std::string description;  // e.g. "ELF 64-bit, AArch64"
};
// The program in the first `size` bytes of `file`; none when they hold
// neither an ELF nor a PE program.
std::optional<ProgramKind> KindOfProgram(const ByteSource& file, uint64_t size);

struct Stub {
  std::string path;
  std::vector<uint8_t> bytes;
  Platform platform;
};

// The stub that --stub names, or qxpack's own for --target (linux by
// default), read whole. Fails when there is none (naming every place looked
// at), when it is no Linux or Windows program, when it is not for the
// target given (for linux-x86_64 and linux-arm64, its processor too), and
// when it already holds an archive.
Stub LoadStub(const ParsedCommand& c);

}  // namespace qxpack
