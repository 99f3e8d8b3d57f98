// SPDX-License-Identifier: BSD-2-Clause
// The parser of chunk runs: the chunk word, the three kinds of run and what
// ends them, chunks that reach past their run or decode past their
// structure, and input handed over in pieces cut anywhere.
#include "format/chunk_run.h"

#include <stdint.h>

#include <vector>

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

// A run of chunks of the given data lengths (stored, data bytes 0, 1, ...).
Bytes RunOf(const std::vector<uint32_t>& lengths) {
  Bytes run;
  uint8_t next = 0;
  for (uint32_t length : lengths) {
    uint8_t word[kChunkWordSize];
    StoreChunkWord(word, ChunkWord{true, length});
    run.insert(run.end(), word, word + kChunkWordSize);
    for (uint32_t i = 0; i < length; ++i) run.push_back(next++);
  }
  return run;
}

struct Taken {
  std::vector<uint32_t> lengths;
  Bytes data;
  ChunkStatus last;  // what ended the parse
};

// Parses `bytes` handed over in pieces cut at `cuts` (ascending), each piece
// joined to what the last call left unused, as a window does.
Taken Parse(ChunkRun* run, const Bytes& bytes, const std::vector<size_t>& cuts) {
  Taken t{{}, {}, kChunkReady};
  Bytes window;
  size_t fed = 0;
  std::vector<size_t> ends = cuts;
  ends.push_back(bytes.size());
  for (size_t end : ends) {
    window.insert(window.end(), bytes.begin() + static_cast<long>(fed),
                  bytes.begin() + static_cast<long>(end));
    fed = end;
    size_t position = 0;
    while (!ChunkRunEnded(run)) {
      size_t used;
      Chunk chunk;
      t.last = ChunkRunNext(run, window.data() + position, window.size() - position, &used, &chunk);
      position += used;
      if (t.last != kChunkReady) break;
      // Stored chunks decode to their data.
      t.last = ChunkRunDecoded(run, chunk.word.length);
      if (t.last != kChunkReady) break;
      t.lengths.push_back(chunk.word.length);
      t.data.insert(t.data.end(), chunk.data, chunk.data + chunk.word.length);
    }
    window.erase(window.begin(), window.begin() + static_cast<long>(position));
    if (t.last != kChunkReady && t.last != kChunkMore) break;
  }
  return t;
}

TEST(ChunkRun, WordGivesFlagAndLength) {
  struct Case {
    uint8_t bytes[2];
    bool stored;
    uint32_t length;
  } const cases[] = {
      {{0x80, 0x10}, true, 16},    {{0x7F, 0xFF}, false, 32767}, {{0x00, 0x00}, false, 32768},
      {{0x80, 0x00}, true, 32768}, {{0x00, 0x01}, false, 1},
  };
  for (const Case& c : cases) {
    ChunkRun run;
    ChunkRunExact(&run, 40000, kChunkRunUnbounded);
    ASSERT_EQ(ChunkRunTakeWord(&run, c.bytes), kChunkReady);
    EXPECT_EQ(run.word.stored, c.stored);
    EXPECT_EQ(run.word.length, c.length);
    EXPECT_EQ(run.framed, kChunkWordSize);
    EXPECT_TRUE(run.pending);
  }
}

// Whatever the cut, a window meets the same chunks as the whole run: a word
// or a chunk's data cut by the end of the input waits for the rest.
TEST(ChunkRun, InputCutAnywhereGivesTheSameChunks) {
  const std::vector<uint32_t> lengths = {5, 1, 32768, 3};
  const Bytes bytes = RunOf(lengths);
  ChunkRun whole;
  ChunkRunExact(&whole, static_cast<uint32_t>(bytes.size()), kChunkRunUnbounded);
  const Taken expected = Parse(&whole, bytes, {});
  ASSERT_EQ(expected.lengths, lengths);
  EXPECT_TRUE(ChunkRunEnded(&whole));
  EXPECT_EQ(ChunkRunFinish(&whole), kChunkReady);
  for (size_t cut : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{8}, size_t{9}, size_t{10},
                     size_t{11}, size_t{12}, bytes.size() - 4, bytes.size() - 1}) {
    SCOPED_TRACE(cut);
    ChunkRun run;
    ChunkRunExact(&run, static_cast<uint32_t>(bytes.size()), kChunkRunUnbounded);
    const Taken t = Parse(&run, bytes, {cut});
    EXPECT_EQ(t.lengths, expected.lengths);
    EXPECT_EQ(t.data, expected.data);
    EXPECT_TRUE(ChunkRunEnded(&run));
  }
}

// What ends each kind of run, and what breaks it.
TEST(ChunkRun, EndsAndBreaks) {
  struct Case {
    const char* what;
    enum { kExact, kBySize, kByFramed } kind;
    uint32_t framed;  // exact: the framed size; by framed: the total; by size: its limit (0: none)
    uint32_t size;    // by size and by framed: the decoded size
    std::vector<uint32_t> lengths;
    std::vector<uint32_t> taken;  // the chunks handed out
    ChunkStatus last;             // what the parse ended with
    bool ended;
    ChunkStatus finish;
  } const cases[] = {
      // clang-format off
      {"exact: the chunks add up", Case::kExact, 2 + 4 + 2 + 6, 0, {4, 6},
       {4, 6}, kChunkReady, true, kChunkReady},
      {"exact: a chunk one byte past the run", Case::kExact, 2 + 4 + 2 + 5, 0, {4, 6},
       {4}, kChunkPastRun, false, kChunkReady},
      {"exact: one byte left, no room for a word", Case::kExact, 2 + 4 + 1, 0, {4, 6},
       {4}, kChunkPastRun, false, kChunkReady},
      {"exact: the run longer than its chunks (input ends)", Case::kExact, 2 + 4 + 9, 0, {4},
       {4}, kChunkMore, false, kChunkReady},
      {"by size: ends when the size is reached", Case::kBySize, 0, 10, {4, 6, 3},
       {4, 6}, kChunkReady, true, kChunkReady},
      {"by size: a chunk decodes past the size", Case::kBySize, 0, 8, {4, 6},
       {4}, kChunkPastSize, false, kChunkShort},
      {"by size: size 0 takes nothing", Case::kBySize, 0, 0, {4},
       {}, kChunkReady, true, kChunkReady},
      {"by size within a framed size: a chunk past it", Case::kBySize, 2 + 4 + 2 + 5, 10, {4, 6},
       {4}, kChunkPastRun, false, kChunkShort},
      {"by framed: the last chunk may reach beyond the total", Case::kByFramed, 7, 10, {4, 6, 3},
       {4, 6}, kChunkReady, true, kChunkReady},
      {"by framed: a total of 0 takes one chunk", Case::kByFramed, 0, 4, {4, 6},
       {4}, kChunkReady, true, kChunkReady},
      {"by framed: fewer bytes than the table", Case::kByFramed, 6, 10, {4, 6},
       {4}, kChunkReady, true, kChunkShort},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChunkRun run;
    switch (c.kind) {
      case Case::kExact:
        ChunkRunExact(&run, c.framed, kChunkRunUnbounded);
        break;
      case Case::kBySize:
        ChunkRunBySize(&run, c.size, c.framed != 0 ? c.framed : kChunkRunUnbounded);
        break;
      case Case::kByFramed:
        ChunkRunByFramed(&run, c.framed, c.size);
        break;
    }
    Bytes bytes = RunOf(c.lengths);
    const Taken t = Parse(&run, bytes, {});
    EXPECT_EQ(t.lengths, c.taken);
    EXPECT_EQ(t.last, c.last);
    EXPECT_EQ(ChunkRunEnded(&run), c.ended);
    EXPECT_EQ(ChunkRunFinish(&run), c.finish);
  }
}

// An exact run whose chunks decode to a size it must have.
TEST(ChunkRun, ExactRunWithADecodedSize) {
  const Bytes bytes = RunOf({4, 6});
  ChunkRun run;
  ChunkRunExact(&run, static_cast<uint32_t>(bytes.size()), 11);
  Parse(&run, bytes, {});
  EXPECT_TRUE(ChunkRunEnded(&run));
  EXPECT_EQ(ChunkRunFinish(&run), kChunkShort);
  ChunkRunExact(&run, static_cast<uint32_t>(bytes.size()), 9);
  EXPECT_EQ(Parse(&run, bytes, {}).last, kChunkPastSize);
  EXPECT_EQ(run.decoded, 4u);  // the second chunk's 6 bytes would go past 9
}

// An encrypted run is padded to a multiple of 16; parsing stops at its
// framed size, so zero padding (a word announcing 32768 bytes) is never
// taken.
TEST(ChunkRun, PaddingOfEncryptedRuns) {
  EXPECT_EQ(SealedRunSize(0), 0u);
  EXPECT_EQ(SealedRunSize(16), 16u);
  EXPECT_EQ(SealedRunSize(17), 32u);
  EXPECT_EQ(SealedRunSize(0xFFFFFFF1u), 0x100000000u);
  Bytes bytes = RunOf({15});  // framed 17
  bytes.resize(SealedRunSize(bytes.size()), 0);
  ChunkRun run;
  ChunkRunExact(&run, 17, kChunkRunUnbounded);
  const Taken t = Parse(&run, bytes, {});
  EXPECT_EQ(t.lengths, std::vector<uint32_t>{15});
  EXPECT_TRUE(ChunkRunEnded(&run));
}

}  // namespace
