// SPDX-License-Identifier: BSD-2-Clause
// DecodeBlock on arbitrary chunks. Byte 0 selects the branch (bit 0 set:
// stored); the rest, 1..32768 bytes, is the chunk. The chunk and the
// 32768-byte destination are separate heap blocks of exactly their size, so
// that AddressSanitizer reports any read or write outside them.
//
// A chunk that decodes must decode the same way a second time, must yield at
// most 248 bytes per coded byte, and its plain bytes must survive the encoder
// and the decoder unchanged.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "codec/fldc4.h"
#include "codec/fldc4_model.h"
#include "toolkit/chunk_encoder.h"

namespace {

uint8_t* Copy(const uint8_t* data, size_t size) {
  uint8_t* block = static_cast<uint8_t*>(malloc(size));
  memcpy(block, data, size);
  return block;
}

}  // namespace

CodecModel g_model;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 1 + kChunkMaxSize) return -1;
  const uint16_t stored = data[0] & 1;
  const uint32_t length = static_cast<uint32_t>(size - 1);
  uint8_t* chunk = Copy(data + 1, length);
  uint8_t* out = static_cast<uint8_t*>(malloc(kChunkMaxSize));
  uint8_t* again = static_cast<uint8_t*>(malloc(kChunkMaxSize));

  uint16_t outLength = 0;
  const int status = DecodeBlock(&g_model, chunk, out, length, &outLength, stored);
  if (status != 0 && status != 1) abort();
  if (status == 0) {
    if (outLength == 0 || outLength > kChunkMaxSize) abort();
    if (stored && outLength != length) abort();
    if (!stored && outLength < 2) abort();
    // Every symbol takes a bit at least and yields 31 bytes at most: the
    // catalogue loader's bound on what a run can decode to rests on this.
    if (!stored && outLength > 8u * 31u * length) abort();

    uint16_t againLength = 0;
    if (DecodeBlock(&g_model, chunk, again, length, &againLength, stored) != 0) abort();
    if (againLength != outLength || memcmp(out, again, outLength) != 0) abort();

    uint8_t* encoded = static_cast<uint8_t*>(malloc(kChunkMaxSize));
    bool encodedStored = false;
    const size_t encodedSize = EncodeChunk(out, outLength, encoded, &encodedStored);
    if (encodedSize == 0 || encodedSize > outLength) abort();
    uint8_t* reencoded = Copy(encoded, encodedSize);
    if (DecodeBlock(&g_model, reencoded, again, static_cast<uint32_t>(encodedSize), &againLength,
                    encodedStored) != 0) {
      abort();
    }
    if (againLength != outLength || memcmp(out, again, outLength) != 0) abort();
    free(reencoded);
    free(encoded);
  }
  free(again);
  free(out);
  free(chunk);
  return 0;
}
