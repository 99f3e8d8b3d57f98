// SPDX-License-Identifier: BSD-2-Clause
#include "format/chunk_run.h"

#include "codec/fldc4_model.h"

namespace {

// Every field is set here, so a ChunkRun needs no earlier setup; clearing `pending` means the
// first call reads a word before any data.
void Begin(ChunkRun* run, uint64_t framedLimit, uint64_t framedEnd, uint64_t decodedSize) {
  run->framed = 0;
  run->framedLimit = framedLimit;
  run->framedEnd = framedEnd;
  run->decoded = 0;
  run->decodedSize = decodedSize;
  run->word = ChunkWord{false, 0};
  run->pending = false;
}

}  // namespace

void ChunkRunBySize(ChunkRun* run, uint32_t decodedSize, uint64_t framedLimit) {
  Begin(run, framedLimit, kChunkRunUnbounded, decodedSize);
}

// With `framedTotal` 0 the end becomes 1, so the first chunk, whose word alone brings `framed` to
// 2, ends the run.
void ChunkRunByFramed(ChunkRun* run, uint32_t framedTotal, uint32_t decodedSize) {
  // At least one chunk, also for a total of 0.
  Begin(run, kChunkRunUnbounded, framedTotal != 0 ? framedTotal : 1, decodedSize);
}

void ChunkRunExact(ChunkRun* run, uint32_t framedSize, uint64_t decodedSize) {
  Begin(run, framedSize, framedSize, decodedSize);
}

// A word whose data is still owed keeps the run open. A by-size run ends on its decoded count, so
// a size of 0 ends before any chunk. Other runs end on framed bytes.
bool ChunkRunEnded(const ChunkRun* run) {
  if (run->pending) return false;
  if (run->framedEnd == kChunkRunUnbounded) return run->decoded >= run->decodedSize;
  return run->framed >= run->framedEnd;
}

// With `framedLimit` 100 and 98 bytes taken, the room is 2, enough for a word but for no data
// after it.
uint64_t ChunkRunRoom(const ChunkRun* run) {
  if (run->framedLimit == kChunkRunUnbounded) return kChunkRunUnbounded;
  return run->framed < run->framedLimit ? run->framedLimit - run->framed : 0;
}

ChunkStatus ChunkRunTakeWord(ChunkRun* run, const uint8_t* word) {
  const ChunkWord parsed = ParseChunkWord(word);
  // The test is done in 64 bits, so the sum cannot wrap. With a room of 10, a length of 8 fits (2
  // + 8 = 10) and a length of 9 is refused, leaving the run untouched.
  if (kChunkWordSize + uint64_t{parsed.length} > ChunkRunRoom(run)) return kChunkPastRun;
  run->word = parsed;
  run->pending = true;
  run->framed += kChunkWordSize;
  return kChunkReady;
}

void ChunkRunTakeData(ChunkRun* run) {
  run->framed += run->word.length;
  run->pending = false;
}

ChunkStatus ChunkRunNext(ChunkRun* run, const uint8_t* input, size_t size, size_t* used,
                         Chunk* chunk) {
  *used = 0;
  if (!run->pending) {
    if (ChunkRunRoom(run) < kChunkWordSize) return kChunkPastRun;
    if (size < kChunkWordSize) return kChunkMore;
    const ChunkStatus status = ChunkRunTakeWord(run, input);
    if (status != kChunkReady) return status;
    *used = kChunkWordSize;
  }
  // When a word was pending from an earlier call, *used is 0 and the whole input must hold the
  // data. When the word was just taken, *used is 2 and stays reported even if kChunkMore follows.
  if (size - *used < run->word.length) return kChunkMore;
  chunk->word = run->word;
  chunk->data = input + *used;
  *used += run->word.length;
  ChunkRunTakeData(run);
  return kChunkReady;
}

ChunkStatus ChunkRunDecoded(ChunkRun* run, uint32_t count) {
  // The check subtracts rather than adds, so `decoded` + `count` cannot wrap, and `decoded` never
  // exceeds `decodedSize`. With a size of 100, 90 decoded and a count of 11, the chunk is refused.
  if (run->decodedSize != kChunkRunUnbounded && count > run->decodedSize - run->decoded) {
    return kChunkPastSize;
  }
  run->decoded += count;
  return kChunkReady;
}

ChunkStatus ChunkRunFinish(const ChunkRun* run) {
  if (run->decodedSize != kChunkRunUnbounded && run->decoded != run->decodedSize) {
    return kChunkShort;
  }
  return kChunkReady;
}

uint64_t MostDecodedFrom(uint64_t framedBytes) {
  // One bit per symbol at least, and at most kLengthContinues bytes a symbol.
  return framedBytes * (8 * uint64_t{kLengthContinues});
}
