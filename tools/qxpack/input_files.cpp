// SPDX-License-Identifier: BSD-2-Clause
#include "input_files.h"

#include "failure.h"

namespace qxpack {

host::File OpenRegularFile(const std::string& path, bool keepAccessTime, bool noFollow,
                           uint64_t* size, const host::FileId* listed) {
  // TakeRegularFile does all the checking, so a file opened here and one a caller opened itself
  // are judged alike; an invalid handle from OpenRead fails there with the system's reason.
  return TakeRegularFile(host::OpenRead(path, keepAccessTime, noFollow), path, size, listed);
}

host::File TakeRegularFile(host::File file, const std::string& path, uint64_t* size,
                           const host::FileId* listed) {
  // The checks run in order: opened, readable, a regular file, then the same identity as listed.
  // *size is written only after every one of them has passed.
  if (!file.valid()) FailSystem("cannot open", path);
  host::FileInfo info;
  if (!host::Info(file, &info)) FailSystem("cannot read", path);
  if (info.kind != host::Kind::kFile) Fail(kExitRefused, path + " is not a regular file");
  if (listed && !(info.id == *listed)) FailReplaced(path);
  *size = info.size;
  return file;
}

void FailReplaced(const std::string& path) {
  Fail(kExitRefused, path +
                         " is no longer the file that was listed: it, or a folder on its way, "
                         "was replaced while qxpack ran");
}

size_t ReadSome(const host::File& file, uint8_t* buffer, size_t size, const std::string& path) {
  size_t got = 0;
  if (!host::Read(file, buffer, size, &got)) FailSystem("cannot read", path);
  return got;
}

std::vector<uint8_t> ReadWholeFile(const std::string& path, bool keepAccessTime, bool noFollow) {
  uint64_t size = 0;
  const host::File file = OpenRegularFile(path, keepAccessTime, noFollow, &size);
  std::vector<uint8_t> bytes;
  // The reserve follows the size Info reported, but the loop reads until ReadSome returns 0, so
  // bytes added or cut since then are still what comes back.
  bytes.reserve(static_cast<size_t>(size));
  uint8_t buffer[1 << 16];
  while (const size_t n = ReadSome(file, buffer, sizeof buffer, path)) {
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  return bytes;
}

}  // namespace qxpack
