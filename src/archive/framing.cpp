// SPDX-License-Identifier: BSD-2-Clause
#include "archive/framing.h"

#include <string.h>

#include "archive/header.h"

namespace {

// Process-wide buffers: the chunk data being read, a decoded chunk before it is appended, and the
// decrypted window that encrypted chunk runs are parsed from.
struct FramingState {
  uint8_t chunkBuffer[kChunkMaxSize];
  uint8_t outputScratch[kChunkMaxSize];
  uint8_t decryptedWindow[kWindowSize];
};
FramingState g_framing;

// Decodes a chunk's data into the output scratch.
ResultCode DecodeToScratch(const uint8_t* data, const ChunkWord& word, uint32_t* decoded) {
  uint16_t out = 0;
  // Any nonzero codec result counts as a broken archive; the codec's own code is not passed on.
  if (DecodeChunk(data, word, g_framing.outputScratch, &out) != 0) {
    return kResultArchiveBroken;
  }
  *decoded = out;
  return kResultOk;
}

// Appends a chunk's decoded bytes, now in the output scratch, to the run's
// destination.
ResultCode Append(ChunkRun* run, uint8_t* destination, uint32_t n) {
  // The offset is taken before ChunkRunDecoded, which counts the n bytes against the run and
  // refuses them when they do not fit, so the copy lands just after the previous chunk's bytes.
  const uint64_t offset = run->decoded;
  if (ChunkRunDecoded(run, n) != kChunkReady) return kResultArchiveBroken;
  memcpy(destination + offset, g_framing.outputScratch, n);
  return kResultOk;
}

}  // namespace

uint8_t* ChunkBuffer() {
  return g_framing.chunkBuffer;
}
uint8_t* OutputScratch() {
  return g_framing.outputScratch;
}
uint8_t* DecryptedWindow() {
  return g_framing.decryptedWindow;
}

ResultCode ReadArchiveU16(uint16_t* value) {
  uint8_t bytes[2];
  ResultCode code = ReadArchiveBytes(bytes, 2);
  if (code == kResultOk) *value = LoadU16(bytes);
  return code;
}

ResultCode ReadArchiveU32(uint32_t* value) {
  uint8_t bytes[4];
  ResultCode code = ReadArchiveBytes(bytes, 4);
  if (code == kResultOk) *value = LoadU32(bytes);
  return code;
}

ResultCode ArchiveBytesLeft(uint32_t* left) {
  const uint32_t position = ArchivePosition();
  const uint32_t size = ArchiveFileSize();
  *left = size > position ? size - position : 0;
  return kResultOk;
}

ResultCode ReadRun(ChunkRun* run, uint8_t* destination) {
  while (!ChunkRunEnded(run)) {
    // The word, then its chunk's data, each whole in the read-ahead.
    const uint8_t* bytes;
    uint32_t held;
    ResultCode code = ReadAhead(kChunkWordSize, &bytes, &held);
    if (code != kResultOk) return code;
    if (held < kChunkWordSize) return kResultArchiveBroken;
    if (ChunkRunTakeWord(run, bytes) != kChunkReady) return kResultArchiveBroken;
    ConsumeArchive(kChunkWordSize);
    // The chunk's data must sit whole in the read-ahead, since the decoder reads it straight from
    // there.
    code = ReadAhead(run->word.length, &bytes, &held);
    if (code != kResultOk) return code;
    if (held < run->word.length) return kResultArchiveBroken;
    ChunkRunTakeData(run);
    uint32_t decoded;
    code = DecodeToScratch(bytes, run->word, &decoded);
    // The data is consumed only after decoding, because `bytes` points into the read-ahead's
    // buffer.
    ConsumeArchive(run->word.length);
    if (code == kResultOk) code = Append(run, destination, decoded);
    if (code != kResultOk) return code;
  }
  // A run that stops short would leave records of zeros behind.
  return ChunkRunFinish(run) == kChunkReady ? kResultOk : kResultArchiveBroken;
}

// The whole run must already be in `bytes`, so any status other than ready, including a request
// for more, counts as broken.
ResultCode ParseRun(ChunkRun* run, const uint8_t* bytes, uint32_t size, uint8_t* destination) {
  uint32_t position = 0;
  while (!ChunkRunEnded(run)) {
    size_t used;
    Chunk chunk;
    if (ChunkRunNext(run, bytes + position, size - position, &used, &chunk) != kChunkReady) {
      return kResultArchiveBroken;
    }
    position += static_cast<uint32_t>(used);
    uint32_t decoded;
    ResultCode code = DecodeToScratch(chunk.data, chunk.word, &decoded);
    if (code == kResultOk) code = Append(run, destination, decoded);
    if (code != kResultOk) return code;
  }
  return ChunkRunFinish(run) == kChunkReady ? kResultOk : kResultArchiveBroken;
}
