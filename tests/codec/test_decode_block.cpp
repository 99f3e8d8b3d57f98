// SPDX-License-Identifier: BSD-2-Clause
// DecodeBlock on fixed byte vectors, hand-planned symbol streams, stored
// chunks, the 32768-byte limit, and models owned by their callers.
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "codec/codec_test_util.h"
#include "codec/fldc4.h"
#include "support/codec_model.h"
#include "toolkit/chunk_encoder.h"

namespace {

class DecodeBlockTest : public ::testing::Test {};

TEST_F(DecodeBlockTest, TwoLiteralsAndEnd) {
  const DecodeResult r = Decode({0x42, 0x43, 0x00, 0x80});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.outLength, 2);
  EXPECT_EQ(r.plain, B("AB"));
}

// Four literals 0x61, then lengths 31, 31, 31, 3 copied from one byte behind
// the output end, then the end symbol.
TEST_F(DecodeBlockTest, RunThroughOverlappingCopy) {
  const DecodeResult r = Decode({0x62, 0x62, 0xA3, 0xF3, 0xCC, 0x00, 0x80});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.outLength, 100);
  EXPECT_EQ(r.plain, Bytes(100, 0x61));
}

TEST_F(DecodeBlockTest, RefusesUnusedOrMissingInput) {
  const Bytes ab = {0x42, 0x43, 0x00, 0x80};
  const Bytes run = {0x62, 0x62, 0xA3, 0xF3, 0xCC, 0x00, 0x80};
  std::vector<std::pair<std::string, Bytes>> cases;
  // Unread bytes after the end symbol, from one to more than a machine word
  // (they may sit in the bit buffer already or not be loaded yet).
  for (size_t extra = 1; extra <= 12; ++extra) {
    for (uint8_t value : {0x00, 0x80, 0xFF}) {
      Bytes longer = ab;
      longer.resize(ab.size() + extra, value);
      cases.push_back(
          {"AB with " + std::to_string(extra) + " more bytes " + std::to_string(value), longer});
    }
  }
  // Every proper prefix ends inside a symbol.
  for (const Bytes* full : {&ab, &run}) {
    for (size_t n = 1; n < full->size(); ++n) {
      cases.push_back({"prefix of " + std::to_string(n), Bytes(full->begin(), full->begin() + n)});
    }
  }
  for (const auto& [what, chunk] : cases) {
    const DecodeResult r = Decode(chunk);
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_FALSE(r.outLengthWritten) << what;
  }
}

TEST_F(DecodeBlockTest, RefusesLengthOutsideChunkRange) {
  for (bool stored : {false, true}) {
    uint8_t destination[16] = {};
    const uint8_t source[1] = {0x42};
    uint16_t outLength = 7;
    EXPECT_EQ(DecodeBlock(NewCodecModel().get(), source, destination, 0, &outLength, stored), 1);
    EXPECT_EQ(outLength, 7);
    const DecodeResult r = Decode(Bytes(kChunkMaxSize + 1, 0x11), stored);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.guardIntact);
  }
}

// A symbol whose last bit is bit 0 of the last byte needs no further byte,
// and every shorter input fails. The literals in front are chosen so that the
// end symbol ends on a byte boundary; the chunk is longer than a machine word.
TEST_F(DecodeBlockTest, SymbolEndingOnByteBoundaryNeedsNoMoreInput) {
  const std::string prefix = "The quick brown fox ";
  for (unsigned last = 'a'; last <= 'z'; ++last) {
    unsigned previous = 0;
    SymbolWriter w;
    w.Literals(prefix + static_cast<char>(last), previous);
    w.Byte(previous, kEndSymbol);
    if (w.BitCount() % 8 != 0) continue;
    const Bytes chunk = w.Finish();
    const DecodeResult r = Decode(chunk);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.plain, B(prefix + static_cast<char>(last)));
    for (size_t n = 1; n < chunk.size(); ++n) {
      EXPECT_EQ(Decode(Bytes(chunk.begin(), chunk.begin() + n)).status, 1) << n;
    }
    return;
  }
  FAIL() << "no ending letter aligns the end symbol";
}

// The end symbol is the byte 0 for the first two bytes of a chunk.
TEST_F(DecodeBlockTest, EndSymbolIsByteZeroAtChunkStart) {
  SymbolWriter w;
  w.Byte(0, kEndSymbol).Byte(0, kEndSymbol).Byte(0, 'Q').Byte('Q', kEndSymbol);
  const DecodeResult r = Decode(w.Finish());
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.plain, (Bytes{0, 0, 'Q'}));
}

// Contexts use only the low seven bits of the previous byte: after 0xC1 the
// tree of context 0x41 is the one that already coded 'B' after 'A'.
TEST_F(DecodeBlockTest, ContextIgnoresBitSeven) {
  SymbolWriter w;
  w.Byte(0, 'A').Byte('A', 'B').Byte('B', 0xC1).Byte(0x41, 'B').Byte('B', kEndSymbol);
  const DecodeResult r = Decode(w.Finish());
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.plain, (Bytes{'A', 'B', 0xC1, 'B'}));
}

// The match table, step by step. Each stream is planned by hand: a length
// stands exactly where the decoder must read one, after a literal whose last
// three bytes were seen before.
TEST_F(DecodeBlockTest, MatchPredictionAndEntryStates) {
  const struct {
    const char* what;
    void (*plan)(SymbolWriter&, unsigned&);
    const char* plain;
  } cases[] = {
      // "abc" is recorded at 3; the second "abc" finds it, is answered with 0
      // while b != c, and closes the entry: the third "abc" reads no length.
      {"answer 0 with differing bytes closes the entry",
       [](SymbolWriter& w, unsigned& prev) {
         w.Literals("abcQabc", prev).Length(0).Literals("RabcS", prev);
       },
       "abcQabcRabcS"},
      // "baa": answered with 0 while the last two bytes are equal, the entry
      // takes the new position 7, so the third "baa" copies 'R' from there.
      {"answer 0 with equal bytes moves the entry",
       [](SymbolWriter& w, unsigned& prev) {
         w.Literals("baaQbaa", prev).Length(0).Literals("Rbaa", prev).Length(1);
         prev = 'R';
       },
       "baaQbaaRbaaR"},
      // A nonzero answer moves the entry too: the third "def" copies "13",
      // which followed the second one, not "12" after the first.
      {"nonzero answer moves the entry",
       [](SymbolWriter& w, unsigned& prev) {
         w.Literals("Xdef12Ydef", prev).Length(1);
         prev = '1';
         w.Literals("3Zdef", prev).Length(2);
         prev = '3';
       },
       "Xdef12Ydef13Zdef13"},
  };
  for (const auto& c : cases) {
    unsigned prev = 0;
    SymbolWriter w;
    c.plan(w, prev);
    w.Byte(prev, kEndSymbol);
    const DecodeResult r = Decode(w.Finish());
    ASSERT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.plain, B(c.plain)) << c.what;
  }
}

// Lengths of 31 chain: 31 bytes are sent as 31 and 0, 62 as 31, 31, 0, and
// 30 as 30 alone. The final "#:0" predicts the body recorded after the first.
TEST_F(DecodeBlockTest, LengthChains) {
  const std::string body = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+-";
  const struct {
    size_t copied;
    std::vector<unsigned> lengths;
  } cases[] = {{30, {30}}, {31, {31, 0}}, {32, {31, 1}}, {62, {31, 31, 0}}};
  for (const auto& c : cases) {
    unsigned prev = 0;
    SymbolWriter w;
    const std::string literals = "#:" + body + "|#:0";
    w.Literals(literals, prev);
    for (unsigned l : c.lengths) w.Length(l);
    const std::string copied = body.substr(1, c.copied);
    prev = static_cast<unsigned char>(copied.back());
    w.Byte(prev, kEndSymbol);
    const DecodeResult r = Decode(w.Finish());
    ASSERT_EQ(r.status, 0) << c.copied;
    EXPECT_EQ(r.plain, B(literals + copied)) << c.copied;
  }
}

TEST_F(DecodeBlockTest, StoredBytesPassThroughTheMap) {
  const struct {
    uint8_t stored;
    uint8_t plain;
  } cases[] = {{0x00, 0x00}, {0x01, 0x9D}, {0x02, 0x3A}, {0x03, 0xD7}, {0x07, 0x4B}, {0xFF, 0x63}};
  for (const auto& c : cases) {
    const DecodeResult r = Decode({c.stored}, true);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.plain, Bytes{c.plain}) << int(c.stored);
  }
  // All 256 stored bytes give 256 different plain bytes, and the writer's
  // map is the inverse.
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  const DecodeResult r = Decode(all, true);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(Bytes(r.plain), [&] {
    Bytes p(256);
    for (int s = 0; s < 256; ++s) p[s] = static_cast<uint8_t>(157 * s);
    return p;
  }());
  Bytes stored(256);
  StoreChunk(r.plain.data(), 256, stored.data());
  EXPECT_EQ(stored, all);
}

TEST_F(DecodeBlockTest, FullStoredChunk) {
  DataMaker maker(7);
  const Bytes plain = maker.Noise(kChunkMaxSize);
  Bytes stored(plain.size());
  StoreChunk(plain.data(), plain.size(), stored.data());
  const DecodeResult r = Decode(stored, true);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.outLength, kChunkMaxSize);
  EXPECT_EQ(r.plain, plain);
  EXPECT_TRUE(r.guardIntact);
}

// A coded chunk may fill the destination exactly; one more literal or one
// more copied byte fails without writing past it.
TEST_F(DecodeBlockTest, OutputLimit) {
  Bytes run(kChunkMaxSize, 'a');
  Bytes runThenLiteral(kChunkMaxSize - 1, 'a');
  runThenLiteral.push_back('b');
  const struct {
    const char* what;
    Bytes plain;
    bool fits;
  } cases[] = {
      {"32768 bytes ending in a copy", run, true},
      {"32768 bytes ending in a literal", runThenLiteral, true},
      {"one more copied byte", Bytes(kChunkMaxSize + 1, 'a'), false},
      {"one more literal",
       [&] {
         Bytes p = run;
         p.push_back('b');
         return p;
       }(),
       false},
  };
  ChunkEncoder encoder;
  for (const auto& c : cases) {
    Bytes chunk(kChunkMaxSize);
    const size_t size =
        encoder.EncodeCoded(c.plain.data(), c.plain.size(), chunk.data(), chunk.size());
    ASSERT_NE(size, 0u) << c.what;
    chunk.resize(size);
    const DecodeResult r = Decode(chunk);
    EXPECT_TRUE(r.guardIntact) << c.what;
    if (c.fits) {
      ASSERT_EQ(r.status, 0) << c.what;
      EXPECT_EQ(r.outLength, kChunkMaxSize) << c.what;
      EXPECT_EQ(r.plain, c.plain) << c.what;
    } else {
      EXPECT_EQ(r.status, 1) << c.what;
      EXPECT_FALSE(r.outLengthWritten) << c.what;
    }
  }
}

// Each chunk starts from reset models, whatever was decoded before it.
TEST_F(DecodeBlockTest, ChunksAreIndependent) {
  DataMaker maker(3);
  const Bytes first = maker.Mixture(5000);
  const Bytes second = maker.Mixture(7000);
  Bytes chunk1(kChunkMaxSize);
  Bytes chunk2(kChunkMaxSize);
  bool stored1 = false;
  bool stored2 = false;
  chunk1.resize(EncodeChunk(first.data(), first.size(), chunk1.data(), &stored1));
  chunk2.resize(EncodeChunk(second.data(), second.size(), chunk2.data(), &stored2));
  ASSERT_FALSE(stored1);
  ASSERT_FALSE(stored2);
  Bytes storedChunk(300);
  StoreChunk(first.data(), storedChunk.size(), storedChunk.data());

  EXPECT_EQ(Decode(chunk1).plain, first);
  EXPECT_EQ(Decode(chunk2).plain, second);
  EXPECT_EQ(Decode(storedChunk, true).plain, Bytes(first.begin(), first.begin() + 300));
  EXPECT_EQ(Decode({0x42, 0x43, 0x00}).status, 1);  // a chunk abandoned midway
  EXPECT_EQ(Decode(chunk1).plain, first);
  EXPECT_EQ(Decode(chunk2).plain, second);
}

TEST(DecodeBlock, CodedChunkNeedsAModel) {
  const uint8_t coded[] = {0x42, 0x43, 0x00, 0x80};  // "AB"
  uint8_t out[kChunkMaxSize];
  uint16_t outLength = 7;
  EXPECT_EQ(DecodeBlock(nullptr, coded, out, sizeof coded, &outLength, 0), 1);
  EXPECT_EQ(outLength, 7);
  // The stored branch does not use the model.
  EXPECT_EQ(DecodeBlock(nullptr, coded, out, sizeof coded, &outLength, 1), 0);
  EXPECT_EQ(outLength, sizeof coded);
}

// Two threads, two models: each decodes its own chunks as one thread would.
TEST(DecodeBlock, TwoThreadsWithTwoModels) {
  DataMaker maker(7);
  std::vector<Bytes> plains, chunks;
  std::vector<uint16_t> storedFlags;
  ChunkEncoder encoder;
  for (int i = 0; i < 16; ++i) {
    plains.push_back(maker.Mixture(10000 + 1397 * i));
    Bytes coded(kChunkMaxSize);
    bool stored = true;
    coded.resize(encoder.Encode(plains.back().data(), plains.back().size(), coded.data(), &stored));
    chunks.push_back(coded);
    storedFlags.push_back(stored ? 1 : 0);
  }
  auto decodeAll = [&](std::vector<Bytes>* results) {
    const auto model = NewCodecModel();
    std::vector<uint8_t> out(kChunkMaxSize);
    for (int round = 0; round < 20; ++round) {
      for (size_t k = 0; k < chunks.size(); ++k) {
        uint16_t n = 0;
        if (DecodeBlock(model.get(), chunks[k].data(), out.data(),
                        static_cast<uint32_t>(chunks[k].size()), &n, storedFlags[k]) != 0) {
          n = 0;
        }
        if (round == 0) results->emplace_back(out.begin(), out.begin() + n);
      }
    }
  };
  std::vector<Bytes> first, second;
  std::thread a(decodeAll, &first), b(decodeAll, &second);
  a.join();
  b.join();
  EXPECT_EQ(first, plains);
  EXPECT_EQ(second, plains);
}

}  // namespace
