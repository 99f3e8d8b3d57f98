// SPDX-License-Identifier: BSD-2-Clause
#include "spool.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "failure.h"

namespace qxpack {
namespace {

// Read back from the file in pieces of the budget, but not in tiny ones.
constexpr size_t kSmallestRead = 4096;

// A new file in `folder` that no name leads to: where the file system has
// no O_TMPFILE, one made under a name that is removed at once, with the
// interruptions held off in between.
int OpenNamelessFile(const std::string& folder) {
#ifdef O_TMPFILE
  const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  sigset_t interruptions, before;
  sigemptyset(&interruptions);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&interruptions, s);
  sigprocmask(SIG_BLOCK, &interruptions, &before);
  std::string name = folder + "/.qxpack-list-XXXXXX";
  const int named = mkostemp(name.data(), O_CLOEXEC);
  const int error = errno;
  if (named >= 0) unlink(name.c_str());
  sigprocmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  if (named < 0) FailSystem("cannot create a temporary file in", folder);
  return named;
}

}  // namespace

Spool::Spool(std::string folder, size_t budget)
    : folder_(folder.empty() ? "." : std::move(folder)), budget_(std::max<size_t>(budget, 1)) {}

Spool::~Spool() {
  if (fd_ >= 0) close(fd_);
}

void Spool::Write(const void* data, size_t size) {
  if (reading_) throw std::logic_error("writing to a spool being read");
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  if (buffer_.capacity() == 0) buffer_.reserve(budget_ + kSmallestRead);
  buffer_.insert(buffer_.end(), bytes, bytes + size);
  if (buffer_.size() >= budget_) Spill();
}

void Spool::Spill() {
  if (fd_ < 0) fd_ = OpenNamelessFile(folder_);
  for (size_t done = 0; done < buffer_.size();) {
    const ssize_t n = pwrite(fd_, buffer_.data() + done, buffer_.size() - done,
                             static_cast<off_t>(fileSize_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) FailSystem("cannot write a temporary file in", folder_);
    done += static_cast<size_t>(n);
  }
  fileSize_ += buffer_.size();
  buffer_.clear();
}

void Spool::Rewind() {
  if (!reading_ && fd_ >= 0 && !buffer_.empty()) Spill();
  reading_ = true;
  at_ = 0;
  if (fd_ >= 0) {
    buffer_.clear();
    fileAt_ = 0;
  }
}

void Spool::Read(void* data, size_t size) {
  if (!reading_) Rewind();
  uint8_t* out = static_cast<uint8_t*>(data);
  while (size > 0) {
    if (at_ == buffer_.size()) {
      if (fd_ < 0 || fileAt_ == fileSize_) throw std::logic_error("reading past a spool's end");
      buffer_.resize(static_cast<size_t>(
          std::min<uint64_t>(std::max(budget_, kSmallestRead), fileSize_ - fileAt_)));
      for (size_t got = 0; got < buffer_.size();) {
        const ssize_t n = pread(fd_, buffer_.data() + got, buffer_.size() - got,
                                static_cast<off_t>(fileAt_ + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) FailSystem("cannot read back a temporary file in", folder_);
        got += static_cast<size_t>(n);
      }
      fileAt_ += buffer_.size();
      at_ = 0;
    }
    const size_t n = std::min(size, buffer_.size() - at_);
    memcpy(out, buffer_.data() + at_, n);
    at_ += n;
    out += n;
    size -= n;
  }
}

}  // namespace qxpack
