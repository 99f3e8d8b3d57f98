// SPDX-License-Identifier: BSD-2-Clause
#include "stubs.h"

#include <string.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <span>

#include "failure.h"
#include "host/host.h"
#include "input_files.h"
#include "toolkit/reader.h"

namespace qxpack {

std::string ProgramFolder() {
  const std::string self = host::ProgramPath();
  if (self.empty()) return ".";
  size_t slash = std::string::npos;
  for (size_t i = 0; i < self.size(); ++i) {
    if (host::IsSeparator(self[i])) slash = i;
  }
  // The last separator splits off the program's name: "/usr/bin/qxpack" gives "/usr/bin",
  // "/qxpack" keeps the root "/", and a bare name gives ".".
  return slash == std::string::npos ? "." : self.substr(0, slash == 0 ? 1 : slash);
}

// These are the targets that create accepts; the machine tables below also name linux-i386 and
// win64, which KindOfProgram can report though they are not in this list.
const std::vector<std::string> kTargets = {"linux", "linux-x86_64", "linux-arm64", "win32"};

namespace {

// The ELF and PE machine numbers qxpack has targets for.
struct Machine {
  uint16_t number;
  const char* target;
  const char* name;
};
constexpr Machine kElfMachines[] = {{3, "linux-i386", "Intel 80386"},
                                    {62, "linux-x86_64", "x86-64"},
                                    {183, "linux-arm64", "AArch64"}};
constexpr Machine kPeMachines[] = {{0x14C, "win32", "Intel 386"}, {0x8664, "win64", "x86-64"}};

ProgramKind KindOfMachine(Platform platform, std::string format, uint16_t number,
                          const Machine* machines, size_t count) {
  // Starts with an empty target and the raw machine number, so an unknown machine still gets a
  // description of the form "format, machine N".
  ProgramKind kind{platform, "", format + ", machine " + std::to_string(number)};
  for (size_t i = 0; i < count; ++i) {
    if (machines[i].number == number) {
      kind.target = machines[i].target;
      kind.description = format + ", " + machines[i].name;
    }
  }
  return kind;
}

uint32_t Little(const uint8_t* p, int bytes) {
  uint32_t value = 0;
  // Reads `bytes` bytes as little-endian: {0x4C, 0x01} gives 0x014C.
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

bool IsFile(const std::string& path) {
  host::FileInfo info;
  // Stat with true follows links, so a link to a regular file counts as a file.
  return host::Stat(path, true, &info) && info.kind == host::Kind::kFile;
}

// The names of the stub for `target` in each place, in order.
std::vector<std::string> StubNames(const std::string& target) {
  if (target == "win32") return {"qxsfx.exe"};
  if (target == "linux") return {"qxsfx"};
  std::vector<std::string> names = {"qxsfx-" + target};
  // A linux-<processor> target whose processor is the host's own also finds the plain "qxsfx",
  // after the named one.
  if (target == std::string("linux-") + host::OwnProcessor()) names.push_back("qxsfx");
  return names;
}

}  // namespace

std::optional<ProgramKind> KindOfProgram(const ByteSource& file, uint64_t size) {
  uint8_t head[64] = {};
  // A file shorter than 64 bytes is read only as far as it goes; head stays zero beyond that.
  const size_t got = static_cast<size_t>(size < sizeof head ? size : sizeof head);
  file.ReadAt(0, head, got);
  if (got >= 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') {
    // e_machine ends at byte 20, so a shorter ELF file gets no machine.
    if (got < 20) return ProgramKind{Platform::kLinux, "", "ELF, cut short"};
    // e_machine, in the byte order that EI_DATA gives (2: big-endian).
    const uint16_t machine =
        head[5] == 2 ? static_cast<uint16_t>(head[18] << 8 | head[19]) : Little(head + 18, 2);
    // head[4] is EI_CLASS, where 2 means 64-bit.
    return KindOfMachine(Platform::kLinux, head[4] == 2 ? "ELF 64-bit" : "ELF 32-bit", machine,
                         kElfMachines, std::size(kElfMachines));
  }
  if (got < 2 || head[0] != 'M' || head[1] != 'Z') return std::nullopt;
  // The PE header's Machine field, behind its signature at e_lfanew.
  const ProgramKind noPe{Platform::kWindows, "", "MZ, no PE header"};
  // e_lfanew sits at 0x3C..0x3F, so the whole 64-byte head is needed.
  if (got < sizeof head) return noPe;
  const uint64_t pe = Little(head + 0x3C, 4);
  uint8_t signature[6];
  // Six bytes are read: the four-byte "PE\0\0" signature and the two-byte Machine field after it.
  // An offset that runs past the file's end gives noPe.
  if (pe + sizeof signature > size) return noPe;
  file.ReadAt(pe, signature, sizeof signature);
  if (memcmp(signature, "PE\0\0", 4) != 0) return noPe;
  return KindOfMachine(Platform::kWindows, "PE", static_cast<uint16_t>(Little(signature + 4, 2)),
                       kPeMachines, std::size(kPeMachines));
}

Platform OwnPlatform() {
  return host::kWindowsHost ? Platform::kWindows : Platform::kLinux;
}

std::vector<std::string> StubPlaces(const std::string& target) {
  const std::filesystem::path here = host::FsPath(ProgramFolder());
  std::vector<std::string> shown;
  for (const std::filesystem::path& folder :
       {here, here / ".." / "lib" / "qx", here / ".." / "share" / "qx"}) {
    for (const std::string& name : StubNames(target)) {
      shown.push_back(host::Utf8Path((folder / name).lexically_normal()));
    }
  }
  return shown;
}

Stub LoadStub(const ParsedCommand& c) {
  const std::optional<std::string> given = c.Value("target");
  const std::string target =
      given.value_or(OwnPlatform() == Platform::kWindows ? "win32" : "linux");
  if (std::find(kTargets.begin(), kTargets.end(), target) == kTargets.end()) {
    Fail(kExitUsage, "create: unknown target \"" + target +
                         "\": give linux, linux-x86_64, linux-arm64 or win32");
  }
  const Platform platform = target == "win32" ? Platform::kWindows : Platform::kLinux;
  Stub stub;
  if (c.Has("stub")) {
    // --stub is taken as given, and no search is made.
    stub.path = *c.Value("stub");
  } else {
    const std::vector<std::string> places = StubPlaces(target);
    for (const std::string& place : places) {
      if (IsFile(place)) {
        stub.path = place;
        break;
      }
    }
    if (stub.path.empty()) {
      std::string looked;
      for (const std::string& place : places) looked += "\n  " + place;
      const std::string what = target == "win32" ? "Windows" : target == "linux" ? "Linux" : target;
      Fail(kExitRefused, "no " + what + " stub found; looked at:" + looked +
                             "\nbuild it, or give the stub with --stub FILE");
    }
  }
  stub.bytes = ReadWholeFile(stub.path);
  const std::optional<ProgramKind> kind =
      KindOfProgram(MemorySource(stub.bytes), stub.bytes.size());
  if (!kind) Fail(kExitRefused, "the stub " + stub.path + " is not a Linux or Windows program");
  // Only an explicit --target is checked against the stub's platform; without one, the stub's own
  // platform becomes stub.platform.
  if (given && kind->platform != platform) {
    Fail(kExitRefused, "the stub " + stub.path + " is a " +
                           (kind->platform == Platform::kLinux ? "Linux" : "Windows") +
                           " program, not one for the target " + target);
  }
  // A Linux target that names its processor takes a stub for that one.
  if (target.rfind("linux-", 0) == 0 && kind->target != target) {
    Fail(kExitRefused, "the stub " + stub.path + " is a program for " +
                           (kind->target.empty() ? kind->description : kind->target) +
                           ", not one for the target " + target);
  }
  stub.platform = kind->platform;
  // A self-extracting file is no stub: its archive would ride along unused.
  bool holdsArchive = false;
  // A stub that ArchiveReader finds broken is taken as holding no archive.
  try {
    holdsArchive = ArchiveReader(std::span<const uint8_t>(stub.bytes)).selfExtracting();
  } catch (const ArchiveBroken&) {
  }
  if (holdsArchive) {
    Fail(kExitRefused, "the stub " + stub.path + " already holds an archive; give the bare stub");
  }
  return stub;
}

}  // namespace qxpack
