// SPDX-License-Identifier: BSD-2-Clause
#include "input_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "failure.h"

namespace qxpack {

int OpenRegularFile(const std::string& path, bool keepAccessTime, bool noFollow, uint64_t* size) {
  int flags = O_RDONLY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0);
  int fd = -1;
#ifdef O_NOATIME
  // Allowed for the file's owner only; anyone else reads it the usual way.
  if (keepAccessTime) fd = open(path.c_str(), flags | O_NOATIME);
#endif
  if (fd < 0) fd = open(path.c_str(), flags);
  if (fd < 0) FailSystem("cannot open", path);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    FailSystem("cannot read", path);
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    Fail(kExitRefused, path + " is not a regular file");
  }
  *size = static_cast<uint64_t>(st.st_size);
  return fd;
}

size_t ReadSome(int fd, uint8_t* buffer, size_t size, const std::string& path) {
  for (;;) {
    const ssize_t n = read(fd, buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) FailSystem("cannot read", path);
  }
}

std::vector<uint8_t> ReadWholeFile(const std::string& path, bool keepAccessTime, bool noFollow) {
  uint64_t size = 0;
  const int fd = OpenRegularFile(path, keepAccessTime, noFollow, &size);
  std::vector<uint8_t> bytes;
  try {
    bytes.reserve(static_cast<size_t>(size));
    uint8_t buffer[1 << 16];
    while (const size_t n = ReadSome(fd, buffer, sizeof buffer, path)) {
      bytes.insert(bytes.end(), buffer, buffer + n);
    }
  } catch (...) {
    close(fd);
    throw;
  }
  close(fd);
  return bytes;
}

}  // namespace qxpack
