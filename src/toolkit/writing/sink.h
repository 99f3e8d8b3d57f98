// SPDX-License-Identifier: BSD-2-Clause
// Where the writer's bytes go: the sink with the archive's length and the
// catalogue's CRC-32 counted, and the archive in memory.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "format/format.h"
#include "toolkit/crc.h"
#include "toolkit/writer.h"
#include "toolkit/writing/errors.h"

namespace writing {

// Appends to the sink, counting the archive's length, and takes the CRC-32
// of what it appends while told to (the catalogue's check).
class Appender {
 public:
  explicit Appender(ArchiveSink& sink) : sink_(sink) {}

  uint64_t size() const { return size_; }
  uint32_t position() const {
    if (size_ > kMaxU32) TooLarge("the archive exceeds 4 GiB");
    return static_cast<uint32_t>(size_);
  }
  void U16(uint16_t v) {
    uint8_t b[2];
    StoreU16(b, v);
    Append(b, 2);
  }
  void U32(uint32_t v) {
    uint8_t b[4];
    StoreU32(b, v);
    Append(b, 4);
  }
  void Append(const uint8_t* p, size_t n) {
    sink_.Append(p, n);
    if (checking_) crc_ = Crc32(p, n, crc_);
    size_ += n;
  }
  void Append(const std::vector<uint8_t>& v) { Append(v.data(), v.size()); }
  void Zeros(uint64_t n) {
    static const uint8_t kZeros[4096] = {};
    for (uint64_t left = n; left > 0;) {
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, sizeof kZeros));
      Append(kZeros, piece);
      left -= piece;
    }
  }
  void Check(bool on) { checking_ = on; }
  uint32_t crc() const { return crc_; }

 private:
  ArchiveSink& sink_;
  uint64_t size_ = 0;
  bool checking_ = false;
  uint32_t crc_ = 0;
};

// The archive in memory.
class MemorySink : public ArchiveSink {
 public:
  void Append(const uint8_t* data, size_t size) override {
    bytes_.insert(bytes_.end(), data, data + size);
  }
  void WriteAt(uint64_t position, const uint8_t* data, size_t size) override {
    Check(position, size, "writing past the archive's end");
    if (size > 0) memcpy(bytes_.data() + position, data, size);
  }
  void MoveEnd(uint64_t from, uint64_t to) override {
    if (to > from || from > bytes_.size())
      throw std::logic_error("moving bytes up or past the end");
    memmove(bytes_.data() + to, bytes_.data() + from, bytes_.size() - from);
    bytes_.resize(bytes_.size() - (from - to));
  }
  void ReadAt(uint64_t position, uint8_t* data, size_t size) override {
    Check(position, size, "reading past the archive's end");
    if (size > 0) memcpy(data, bytes_.data() + position, size);
  }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  void Check(uint64_t position, size_t size, const char* what) const {
    if (position > bytes_.size() || size > bytes_.size() - position) throw std::logic_error(what);
  }

  std::vector<uint8_t> bytes_;
};

// Writes zero bytes over `count` bytes from `position` on.
void ZerosAt(ArchiveSink& sink, uint64_t position, uint64_t count);

}  // namespace writing
