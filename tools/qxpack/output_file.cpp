// SPDX-License-Identifier: BSD-2-Clause
#include "output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <span>
#include <stdexcept>
#include <vector>

#include "failure.h"
#include "interrupt.h"

namespace qxpack {

void CheckOutputReplaceable(const std::string& output, const Stub& stub) {
  struct stat entry;
  if (lstat(output.c_str(), &entry) != 0) return;  // a new file
  if (!S_ISREG(entry.st_mode) && !S_ISLNK(entry.st_mode)) {
    Fail(kExitRefused, output +
                           " is not a regular file (a device, pipe or socket); -o names a file "
                           "to write, and qxpack replaces nothing else");
  }
  std::vector<std::pair<std::string, const char*>> kept = {{stub.path, "the stub being packed"}};
  for (Platform p : {Platform::kLinux, Platform::kWindows}) {
    for (const std::string& place : StubPlaces(p)) kept.emplace_back(place, "a stub qxpack uses");
  }
  for (const auto& [path, what] : kept) {
    struct stat own, target;
    const bool sameEntry =
        lstat(path.c_str(), &own) == 0 && own.st_dev == entry.st_dev && own.st_ino == entry.st_ino;
    const bool sameFile = stat(path.c_str(), &target) == 0 && target.st_dev == entry.st_dev &&
                          target.st_ino == entry.st_ino;
    if (sameEntry || sameFile) {
      Fail(kExitRefused, output + " is " + what + " (" + path + "); -o names a new file to write");
    }
  }
}

namespace {

// The self-extracting file being written: the stub, then the archive's
// bytes at their place behind it, appended through a buffer.
class FileSink : public ArchiveSink {
 public:
  FileSink(int fd, std::span<const uint8_t> stub, const std::string& path)
      : fd_(fd), base_(stub.size()), path_(path), buffer_(kBufferSize) {
    Put(0, stub.data(), stub.size());
  }

  void Append(const uint8_t* data, size_t size) override {
    if (used_ + size > buffer_.size()) Flush();
    if (size >= buffer_.size()) {
      Put(base_ + end_, data, size);
    } else if (size > 0) {
      memcpy(buffer_.data() + used_, data, size);
      used_ += size;
    }
    end_ += size;
  }

  void WriteAt(uint64_t position, const uint8_t* data, size_t size) override {
    Flush();
    Put(base_ + position, data, size);
  }

  void MoveEnd(uint64_t from, uint64_t to) override {
    Flush();
    for (uint64_t at = from; at < end_;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(end_ - at, buffer_.size()));
      Get(base_ + at, buffer_.data(), n);
      Put(base_ + to + (at - from), buffer_.data(), n);
      at += n;
    }
    end_ -= from - to;
    if (ftruncate(fd_, static_cast<off_t>(base_ + end_)) != 0) FailSystem("cannot write", path_);
  }

  void ReadAt(uint64_t position, uint8_t* data, size_t size) override {
    Flush();
    Get(base_ + position, data, size);
  }

  void Flush() {
    if (used_ == 0) return;
    Put(base_ + end_ - used_, buffer_.data(), used_);
    used_ = 0;
  }

 private:
  static constexpr size_t kBufferSize = 1 << 20;

  void Get(uint64_t offset, uint8_t* data, size_t size) {
    for (size_t got = 0; got < size;) {
      const ssize_t r = pread(fd_, data + got, size - got, static_cast<off_t>(offset + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) FailSystem("cannot read back", path_);
      got += static_cast<size_t>(r);
    }
  }

  void Put(uint64_t offset, const uint8_t* data, size_t size) {
    while (size > 0) {
      const ssize_t n =
          pwrite(fd_, data, std::min<size_t>(size, 1 << 30), static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) FailSystem("cannot write", path_);
      data += n;
      offset += static_cast<uint64_t>(n);
      size -= static_cast<size_t>(n);
    }
  }

  int fd_;
  uint64_t base_;  // the stub's length
  std::string path_;
  std::vector<uint8_t> buffer_;
  size_t used_ = 0;   // bytes in the buffer, the last of the archive so far
  uint64_t end_ = 0;  // the archive's length so far
};

}  // namespace

ArchiveLayout WriteSelfExtractor(const std::string& output, const Stub& stub,
                                 const ArchiveDescription& d) {
  std::string temporary = output + ".qxpack-XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) FailSystem("cannot create a file beside", output);
  HoldTemporary(AT_FDCWD, temporary);
  bool open = true;
  try {
    FileSink sink(fd, stub.bytes, output);
    ArchiveLayout layout;
    try {
      layout = WriteArchive(d, sink);
    } catch (const std::invalid_argument& e) {
      Fail(kExitRefused, std::string("cannot make the archive: ") + e.what());
    } catch (const std::length_error& e) {
      Fail(kExitRefused, std::string("cannot make the archive: ") + e.what());
    }
    std::array<uint8_t, kTrailerSize> trailer;
    try {
      CheckAppendToStub(stub.bytes.size(), layout);
      trailer = SelfExtractorTrailer(stub.bytes.size());
    } catch (const std::length_error& e) {
      Fail(kExitRefused, std::string("cannot make the self-extracting file: ") + e.what());
    }
    if (stub.platform == Platform::kWindows) {
      // A length that is a multiple of 8: signing then puts its certificate
      // table right behind the trailer.
      const std::vector<uint8_t> padding(SigningPadding(stub.bytes.size() + layout.size), 0);
      sink.Append(padding.data(), padding.size());
    }
    sink.Append(trailer.data(), trailer.size());
    sink.Flush();
    // A program: executable as far as the umask allows.
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0777 & ~mask) != 0) FailSystem("cannot set the mode of", output);
    open = false;
    if (close(fd) != 0) FailSystem("cannot write", output);
    if (rename(temporary.c_str(), output.c_str()) != 0) FailSystem("cannot write", output);
    ReleaseTemporary();
    return layout;
  } catch (...) {
    if (open) close(fd);
    unlink(temporary.c_str());
    ReleaseTemporary();
    throw;
  }
}

}  // namespace qxpack
