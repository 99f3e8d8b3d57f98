// SPDX-License-Identifier: BSD-2-Clause
// Runs of chunks as the writer makes them: cut from plain bytes, each chunk
// coded (or stored) behind its chunk word, and sealed for the archive,
// encrypted as one chain in a keyed archive.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "toolkit/archive_keys.h"
#include "toolkit/chunk_encoder.h"
#include "toolkit/writer.h"

namespace writing {

struct Run {
  std::vector<uint8_t> bytes;  // chunk words and data
  std::vector<ChunkLayout> chunks;
};

// Codes one chunk of `size` (1..32768) plain bytes into out[0, 32768):
// returns its data length and sets *stored.
size_t PackChunk(ChunkEncoder& encoder, bool storeOnly, const uint8_t* plain, size_t size,
                 uint8_t* out, bool* stored);

// As PackChunk, for a chunk of the catalogue: one that would decode to more
// than kCatalogueChunkExpansion times its framed size is stored.
size_t PackCatalogueChunk(ChunkEncoder& encoder, bool storeOnly, const uint8_t* plain, size_t size,
                          uint8_t* out, bool* stored);

// Appends one coded chunk (its word and data) to a run.
void AppendChunk(Run& run, const uint8_t* data, size_t length, size_t plainSize, bool stored);

class RunEncoder {
 public:
  RunEncoder(uint32_t chunkSize, bool storeOnly) : chunkSize_(chunkSize), storeOnly_(storeOnly) {}

  uint32_t chunkSize() const { return chunkSize_; }
  bool storeOnly() const { return storeOnly_; }
  ChunkEncoder& encoder() { return encoder_; }

  // Cuts `size` bytes of the catalogue into chunks of at most `chunkSize`
  // plain bytes (see PackCatalogueChunk).
  Run Encode(const uint8_t* plain, size_t size) { return Encode(plain, size, chunkSize_); }

  Run Encode(const uint8_t* plain, size_t size, uint32_t chunkSize);

 private:
  uint32_t chunkSize_;
  bool storeOnly_;
  ChunkEncoder encoder_;
  uint8_t buffer_[kChunkMaxSize];
};

// The largest framed size of a run of `size` plain bytes: every chunk stored.
inline uint64_t WorstFramedSize(uint64_t size, uint32_t chunkSize) {
  return size + kChunkWordSize * ((size + chunkSize - 1) / chunkSize);
}

// A run as it goes into the archive (sealed): as framed, or encrypted as one
// chain.
struct SealedRun {
  std::vector<uint8_t> bytes;
  RunLayout layout;
};

// The run as it goes into the archive: `chunked` keeps its chunks' layout;
// with a key (the archive's AES key), encrypted as one chain.
SealedRun Seal(Run run, const ArchiveAesKey* key, bool chunked);

}  // namespace writing
