// SPDX-License-Identifier: BSD-2-Clause
// Where the tools' reader takes an archive's bytes from: a file read where
// the reader asks (qxpack's, over the system's file calls), or bytes held in
// memory. The reader reads a window at a time, never the whole source.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <span>

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The number of bytes, fixed while the source is read.
  virtual uint64_t size() const = 0;
  // Copies the `count` bytes at `position` into `out`. The reader asks only
  // for bytes within size(); a source that can no longer give them throws.
  virtual void ReadAt(uint64_t position, uint8_t* out, size_t count) const = 0;
};

// Bytes in memory, which must outlive the source.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  void ReadAt(uint64_t position, uint8_t* out, size_t count) const override {
    if (count > 0) memcpy(out, bytes_.data() + position, count);
  }

 private:
  std::span<const uint8_t> bytes_;
};
