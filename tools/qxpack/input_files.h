// SPDX-License-Identifier: BSD-2-Clause
// Regular files read as inputs: the files packed, a stub.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "host/host.h"

namespace qxpack {

// Opens a regular file to read (see ReadWholeFile for the flags) and tells
// its size; fails (Failure) when it cannot be opened or is something else,
// or, given `listed`, is another file than the one listed under its path
// (device and inode; volume and file ID on Windows): a folder on its way,
// or the file, was swapped since.
host::File OpenRegularFile(const std::string& path, bool keepAccessTime, bool noFollow,
                           uint64_t* size, const host::FileId* listed = nullptr);
// The same for `file`, opened already (invalid when that failed, the
// system's reason left behind).
host::File TakeRegularFile(host::File file, const std::string& path, uint64_t* size,
                           const host::FileId* listed);
// Fails (Failure): `path` is no longer what was listed under it.
[[noreturn]] void FailReplaced(const std::string& path);

// Up to `size` bytes, again when interrupted; 0 at the end. Fails (Failure)
// naming `path`.
size_t ReadSome(const host::File& file, uint8_t* buffer, size_t size, const std::string& path);

// The whole content of a regular file. `keepAccessTime` opens it so that
// reading leaves its access time alone where the system allows that;
// `noFollow` refuses a symbolic link.
std::vector<uint8_t> ReadWholeFile(const std::string& path, bool keepAccessTime = false,
                                   bool noFollow = false);

}  // namespace qxpack
