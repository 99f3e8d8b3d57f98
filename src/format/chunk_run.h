// SPDX-License-Identifier: BSD-2-Clause
// Runs of chunks: the one parser of the archive's framing, used by every
// reader (the stub's catalogue loader, the stub's data reading and the
// tools' reader), so that each framing rule is written once.
//
// A run is chunks back to back, with no count, padding or end mark between
// them. A chunk is a 2-byte word, big-endian (bit 15: stored; bits 0-14: the
// data length, 0 meaning 32768), then that many data bytes; its framed size
// is 2 + length. What ends a run is stored outside it, and there are three
// kinds (see the Begin functions). A run may be encrypted as one chain,
// padded with 0 to 15 bytes to a multiple of 16 (SealedRunSize); parsing
// stops by the run's own rule, so the padding is never taken for a chunk.
//
// Pure: no I/O, no allocation, no state of its own. The caller owns the
// cursor (a ChunkRun, plain data it may copy) and the bytes; the parser
// only looks at the bytes it is handed and keeps no pointer to them. It
// hands out each chunk's word and data; decoding them is the codec's job
// (DecodeBlock writes at most kChunkMaxSize bytes, so a destination of that
// size holds any chunk), and the caller reports what a chunk decoded to
// with ChunkRunDecoded.
//
// Two ways to feed it, which may be mixed on one run:
//   - bytes in memory (a window, a whole run): ChunkRunNext takes the next
//     chunk from what it is given, or says how far it got when the bytes
//     end inside a word or a chunk's data (kChunkMore: give the rest);
//   - bytes the caller reads itself: ChunkRunTakeWord with the 2 word
//     bytes, then the caller reads run->word.length data bytes and calls
//     ChunkRunTakeData.
// Input that ends before a run's end (kChunkMore with nothing more to give,
// or a read that returns fewer bytes than asked) means the archive is cut
// short: the caller reports it as broken.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "format/format.h"

enum ChunkStatus : int {
  kChunkReady = 0,  // a word or a chunk was taken
  kChunkMore,       // the bytes given end inside a word or a chunk's data
  kChunkPastRun,    // the chunk reaches past the run's framed size
  kChunkPastSize,   // the chunks decode to more than the structure holds
  kChunkShort,      // the run ended before its chunks decoded to the size it must have
};

// No bound: a run whose framed size is not known (it ends by its decoded
// size, and only the end of the archive bounds it), or whose decoded size
// is not checked.
constexpr uint64_t kChunkRunUnbounded = UINT64_MAX;

// The cursor over one run. Set up by one of the Begin functions; the fields
// are the parser's, readable by the caller.
struct ChunkRun {
  uint64_t framed;       // framed bytes taken: words and data
  uint64_t framedLimit;  // no chunk may reach past this many framed bytes
  uint64_t framedEnd;    // the run ends with the chunk that brings `framed` to this
  uint64_t decoded;      // bytes its chunks decoded to, as reported
  uint64_t decodedSize;  // none may decode past it; the by-size run ends at it
  ChunkWord word;        // the last word taken
  bool pending;          // `word` was taken, its data not yet
};

// A chunk handed out: its word and its word.length data bytes, which lie
// within the bytes the caller gave.
struct Chunk {
  ChunkWord word;
  const uint8_t* data;
};

// A run that ends once its chunks decoded to exactly `decodedSize` bytes
// (name-pool entries, the folder table). `framedLimit`: its framed size
// where one is known (an encrypted name-pool entry), kChunkRunUnbounded
// where only the archive's end bounds it. A size of 0 ends at once.
void ChunkRunBySize(ChunkRun* run, uint32_t decodedSize, uint64_t framedLimit);

// A run that ends after the chunk with which its framed bytes reach
// `framedTotal` (at least one chunk; that last chunk may reach beyond), and
// must decode to exactly `decodedSize` bytes (the file table).
void ChunkRunByFramed(ChunkRun* run, uint32_t framedTotal, uint32_t decodedSize);

// A run whose chunks add up to exactly `framedSize` framed bytes, no chunk
// reaching past it (a file's data; with one ChunkRunNext, the one chunk of a
// block of known size, such as the password block).
// `decodedSize`: what the chunks must decode to, or kChunkRunUnbounded when
// that is not checked.
void ChunkRunExact(ChunkRun* run, uint32_t framedSize, uint64_t decodedSize);

// True once the run has no chunk left to take.
bool ChunkRunEnded(const ChunkRun* run);

// The framed bytes a chunk of the run may still take, word included.
uint64_t ChunkRunRoom(const ChunkRun* run);

// Takes the word at `word` (2 bytes): kChunkReady (run->word holds it, its
// data comes next) or kChunkPastRun (the chunk would reach past the run's
// framed size; nothing is taken). Only when no word is pending.
ChunkStatus ChunkRunTakeWord(ChunkRun* run, const uint8_t* word);

// The pending chunk's run->word.length data bytes were taken.
void ChunkRunTakeData(ChunkRun* run);

// Takes the next chunk from `input[0, size)`, which continues the run where
// the last call stopped. *used receives the bytes taken. kChunkReady: *chunk
// is set (its data lies within the input). kChunkMore: the input ends inside
// the next word or the pending chunk's data; a word whole in the input is
// taken (counted in *used) and stays pending, and the next call passes the
// bytes from its data on. kChunkPastRun: as for ChunkRunTakeWord, also when
// the run has no room left for a word; nothing is taken.
ChunkStatus ChunkRunNext(ChunkRun* run, const uint8_t* input, size_t size, size_t* used,
                         Chunk* chunk);

// A chunk of the run decoded to `count` bytes: kChunkReady, or
// kChunkPastSize when that goes beyond the structure's size.
ChunkStatus ChunkRunDecoded(ChunkRun* run, uint32_t count);

// Once the run ended: kChunkReady, or kChunkShort when its chunks must
// decode to a size (by-framed runs, exact runs given one) and did not.
ChunkStatus ChunkRunFinish(const ChunkRun* run);

// The bytes an encrypted run of `framedSize` framed bytes takes in the
// archive: the run padded to a multiple of 16 (0 stays 0).
inline uint64_t SealedRunSize(uint64_t framedSize) {
  return (framedSize + 15) / 16 * 16;
}

// The bytes the data of file `r` takes in the archive (0: none): its framed
// chunks, or its bytes unchunked, padded in a key-encrypted archive. The
// writers lay the files' data out in table order, each file's behind the
// one before, so no two regions overlap: the readers refuse a file whose
// data begins before the end of the data before it.
inline uint64_t StoredDataSize(const FileRecord& r, bool keyEncrypted) {
  if (r.packedSize == 0) return 0;
  const uint64_t plain = IsChunked(r) ? r.packedSize : r.originalSize;
  return keyEncrypted ? SealedRunSize(plain) : plain;
}

// The most bytes that chunks within `framedBytes` framed bytes can decode
// to: a stored data byte yields one byte; in a coded chunk every symbol
// takes at least one bit and yields at most 31 bytes (a match length), so a
// coded data byte yields at most 248. A table larger than this cannot come
// from those bytes.
uint64_t MostDecodedFrom(uint64_t framedBytes);
