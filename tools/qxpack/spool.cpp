// SPDX-License-Identifier: BSD-2-Clause
#include "spool.h"

#include <string.h>

#include <algorithm>
#include <stdexcept>

#include "failure.h"

namespace qxpack {
namespace {

// Read back from the file in pieces of the budget, but not in tiny ones.
constexpr size_t kSmallestRead = 4096;

}  // namespace

Spool::Spool(std::string folder, size_t budget)
    : folder_(folder.empty() ? "." : std::move(folder)), budget_(std::max<size_t>(budget, 1)) {}

Spool::~Spool() = default;

void Spool::Write(const void* data, size_t size) {
  if (reading_) throw std::logic_error("writing to a spool being read");
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  // The buffer is reserved once, with room past the budget, so a write that crosses the budget
  // usually needs no reallocation before it spills.
  if (buffer_.capacity() == 0) buffer_.reserve(budget_ + kSmallestRead);
  buffer_.insert(buffer_.end(), bytes, bytes + size);
  // A single write larger than the budget still lands whole in the buffer, then goes out in one
  // spill.
  if (buffer_.size() >= budget_) Spill();
}

void Spool::Spill() {
  if (!file_.valid()) {
    file_ = host::CreateNameless(folder_);
    if (!file_.valid()) FailSystem("cannot create a temporary file in", folder_);
  }
  if (!host::WriteAllAt(file_, fileSize_, buffer_.data(), buffer_.size())) {
    FailSystem("cannot write a temporary file in", folder_);
  }
  fileSize_ += buffer_.size();
  buffer_.clear();
}

void Spool::Rewind() {
  // With no file, every byte stays in buffer_ and is read from memory. With a file, the remaining
  // bytes are spilled and buffer_ is emptied, so reading refills from the file's start. Rewinding
  // again while reading just starts over.
  if (!reading_ && file_.valid() && !buffer_.empty()) Spill();
  reading_ = true;
  at_ = 0;
  if (file_.valid()) {
    buffer_.clear();
    fileAt_ = 0;
  }
}

void Spool::Read(void* data, size_t size) {
  if (!reading_) Rewind();
  uint8_t* out = static_cast<uint8_t*>(data);
  while (size > 0) {
    if (at_ == buffer_.size()) {
      if (!file_.valid() || fileAt_ == fileSize_)
        throw std::logic_error("reading past a spool's end");
      // Refills in pieces of the budget, but of at least 4096 bytes, capped at what remains: a
      // budget of 100 with 10000 bytes in the file reads 4096, 4096, then 1808.
      buffer_.resize(static_cast<size_t>(
          std::min<uint64_t>(std::max(budget_, kSmallestRead), fileSize_ - fileAt_)));
      for (size_t got = 0; got < buffer_.size();) {
        size_t n = 0;
        if (!host::ReadAt(file_, fileAt_ + got, buffer_.data() + got, buffer_.size() - got, &n) ||
            n == 0) {
          FailSystem("cannot read back a temporary file in", folder_);
        }
        got += n;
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
