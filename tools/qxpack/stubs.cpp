// SPDX-License-Identifier: BSD-2-Clause
#include "stubs.h"

#include <filesystem>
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
  return slash == std::string::npos ? "." : self.substr(0, slash == 0 ? 1 : slash);
}

namespace {

std::optional<Platform> PlatformOfExecutable(const std::vector<uint8_t>& bytes) {
  if (bytes.size() >= 4 && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' &&
      bytes[3] == 'F') {
    return Platform::kLinux;
  }
  if (bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') return Platform::kWindows;
  return std::nullopt;
}

bool IsFile(const std::string& path) {
  host::FileInfo info;
  return host::Stat(path, true, &info) && info.kind == host::Kind::kFile;
}

}  // namespace

Platform OwnPlatform() {
  return host::kWindowsHost ? Platform::kWindows : Platform::kLinux;
}

std::vector<std::string> StubPlaces(Platform target) {
  const std::filesystem::path here = host::FsPath(ProgramFolder());
  const char* const name = target == Platform::kLinux ? "qxsfx" : "qxsfx.exe";
  const std::filesystem::path places[] = {here / name, here / ".." / "lib" / "qx" / name,
                                          here / ".." / "share" / "qx" / name};
  std::vector<std::string> shown;
  for (const std::filesystem::path& place : places) {
    shown.push_back(host::Utf8Path(place.lexically_normal()));
  }
  return shown;
}

Stub LoadStub(const ParsedCommand& c) {
  std::optional<Platform> target;
  if (std::optional<std::string> name = c.Value("target")) {
    if (*name == "linux") {
      target = Platform::kLinux;
    } else if (*name == "win32") {
      target = Platform::kWindows;
    } else {
      Fail(kExitUsage, "create: unknown target \"" + *name + "\": give linux or win32");
    }
  }
  Stub stub;
  if (c.Has("stub")) {
    stub.path = *c.Value("stub");
  } else {
    const std::vector<std::string> places = StubPlaces(target.value_or(OwnPlatform()));
    for (const std::string& place : places) {
      if (IsFile(place)) {
        stub.path = place;
        break;
      }
    }
    if (stub.path.empty()) {
      std::string looked;
      for (const std::string& place : places) looked += "\n  " + place;
      Fail(kExitRefused,
           std::string("no ") +
               (target.value_or(OwnPlatform()) == Platform::kWindows ? "Windows" : "Linux") +
               " stub found; looked at:" + looked +
               "\nbuild it, or give the stub with --stub FILE");
    }
  }
  stub.bytes = ReadWholeFile(stub.path);
  const std::optional<Platform> kind = PlatformOfExecutable(stub.bytes);
  if (!kind) Fail(kExitRefused, "the stub " + stub.path + " is not a Linux or Windows program");
  if (target && *kind != *target) {
    Fail(kExitRefused, "the stub " + stub.path + " is a " +
                           (*kind == Platform::kLinux ? "Linux" : "Windows") +
                           " program, not one for the target " + *c.Value("target"));
  }
  stub.platform = *kind;
  // A self-extracting file is no stub: its archive would ride along unused.
  bool holdsArchive = false;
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
