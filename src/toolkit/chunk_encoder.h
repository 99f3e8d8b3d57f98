// SPDX-License-Identifier: BSD-2-Clause
// The chunk encoder of the builder: turns 1..32768 plain bytes into the data
// of one chunk that DecodeBlock turns back into the same bytes, either coded
// (the splay-tree model with match prediction) or stored (a byte permutation).
//
// The caller writes the chunk's 16-bit word (stored flag and length); the
// encoder only says which form it chose and how many data bytes it wrote.
//
// Each ChunkEncoder owns its model tables, so encoders on different threads
// run independently; one ChunkEncoder is used by one thread at a time.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "codec/fldc4.h"

struct EncoderModel;

// Writes the stored form of `size` plain bytes: each byte b becomes
// (181 * b) mod 256, the inverse of the decoder's map s -> (157 * s) mod 256.
void StoreChunk(const uint8_t* plain, size_t size, uint8_t* out);

class ChunkEncoder {
 public:
  ChunkEncoder();
  ~ChunkEncoder();
  ChunkEncoder(const ChunkEncoder&) = delete;
  ChunkEncoder& operator=(const ChunkEncoder&) = delete;

  // Encodes `size` (1..kChunkMaxSize) plain bytes into out[0, kChunkMaxSize) and returns the
  // number of data bytes written, or 0 when size is outside 1..32768. *stored
  // tells the form: coded only when that is strictly smaller than storing,
  // so a coded result always has fewer bytes than `size`; a 1-byte input is
  // always stored.
  size_t Encode(const uint8_t* plain, size_t size, uint8_t* out, bool* stored);

  // The coded form alone, whatever its size: returns its byte count, or 0
  // when it needs more than `room` bytes or size is outside 2..65535. A size
  // above 32768 yields a stream that the decoder must refuse; only tests
  // want that.
  size_t EncodeCoded(const uint8_t* plain, size_t size, uint8_t* out, size_t room);

 private:
  EncoderModel* model_;
};

// Encode() on a ChunkEncoder of the calling thread.
size_t EncodeChunk(const uint8_t* plain, size_t size, uint8_t* out, bool* stored);
