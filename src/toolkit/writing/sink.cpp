// SPDX-License-Identifier: BSD-2-Clause
#include "toolkit/writing/sink.h"

namespace writing {

// Writes zero bytes over `count` bytes from `position` on.
void ZerosAt(ArchiveSink& sink, uint64_t position, uint64_t count) {
  static const uint8_t kZeros[65536] = {};
  for (uint64_t done = 0; done < count;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count - done, sizeof kZeros));
    sink.WriteAt(position + done, kZeros, n);
    done += n;
  }
}

}  // namespace writing
