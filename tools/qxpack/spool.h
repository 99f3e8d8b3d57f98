// SPDX-License-Identifier: BSD-2-Clause
// Bytes written once and then read back in order, as often as needed: held
// in memory up to a budget, and beyond it in a temporary file that has no
// name, so that nothing is left behind however the process ends.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "host/host.h"

namespace qxpack {

class Spool {
 public:
  // `folder`: where the temporary file goes ("" for the current folder);
  // `budget`: the bytes held in memory (at least 1).
  Spool(std::string folder, size_t budget);
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Adds bytes at the end; not once reading has begun.
  void Write(const void* data, size_t size);
  // The next Read starts at the first byte.
  void Rewind();
  // The next `size` bytes (std::logic_error past the end).
  void Read(void* data, size_t size);

  // Whether any bytes went to the file.
  bool spilled() const { return file_.valid(); }

 private:
  void Spill();

  std::string folder_;
  size_t budget_;
  std::vector<uint8_t> buffer_;  // written bytes not yet in the file, or bytes being read
  size_t at_ = 0;                // reading: the next byte of buffer_
  bool reading_ = false;
  host::File file_;
  uint64_t fileSize_ = 0;
  uint64_t fileAt_ = 0;  // reading: the first byte of the file not in buffer_
};

}  // namespace qxpack
