// SPDX-License-Identifier: BSD-2-Clause
// The encoder against the decoder: every chunk it makes decodes back to the
// plain bytes, and it stores only when coding would not be smaller.
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "codec/codec_test_util.h"
#include "codec/fldc4.h"
#include "toolkit/chunk_encoder.h"

namespace {

struct Encoded {
  Bytes data;
  bool stored = false;
};

Encoded Encode(const Bytes& plain) {
  Encoded e;
  e.data.resize(kChunkMaxSize);
  const size_t size = EncodeChunk(plain.data(), plain.size(), e.data.data(), &e.stored);
  e.data.resize(size);
  return e;
}

// Encodes, checks the size rules, decodes and compares.
void ExpectRoundTrip(const Bytes& plain, const std::string& what) {
  const Encoded e = Encode(plain);
  ASSERT_GE(e.data.size(), 1u) << what;
  if (e.stored) {
    EXPECT_EQ(e.data.size(), plain.size()) << what;
  } else {
    EXPECT_LT(e.data.size(), plain.size()) << what;
  }
  const DecodeResult r = Decode(e.data, e.stored);
  ASSERT_EQ(r.status, 0) << what;
  EXPECT_EQ(r.outLength, plain.size()) << what;
  EXPECT_TRUE(r.plain == plain) << what;
}

Bytes Text(size_t size, uint32_t seed) {
  static const char* const kWords[] = {
      "the",   "archive", "of", "a",    "chunk",  "stored", "coded", "bytes",  "tree",  "and",
      "match", "length",  "to", "file", "folder", "\n",     "int",   "return", "const", "{"};
  DataMaker maker(seed);
  std::string text;
  while (text.size() < size) {
    text += kWords[maker.Below(20)];
    text += maker.Below(9) == 0 ? ", " : " ";
  }
  text.resize(size);
  return B(text);
}

class EncodeChunkTest : public ::testing::Test {};

TEST_F(EncodeChunkTest, RoundTrips) {
  DataMaker maker(1);
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  const struct {
    const char* what;
    Bytes plain;
    int expectStored;  // 1 stored, 0 coded, -1 either
  } cases[] = {
      {"1 byte", {0x41}, 1},
      {"1 zero byte", {0x00}, 1},
      {"2 bytes", B("AB"), 1},
      {"2 zero bytes", {0, 0}, 1},
      {"3 equal bytes", B("aaa"), -1},
      {"run of 100", Bytes(100, 'a'), 0},
      {"run of 32768", Bytes(kChunkMaxSize, 0xFF), 0},
      {"text", Text(5000, 2), 0},
      {"text of 32768", Text(kChunkMaxSize, 3), 0},
      {"random 1000", maker.Noise(1000), 1},
      {"random 32768", maker.Noise(kChunkMaxSize), 1},
      {"all 256 values", all, 1},
      {"all 256 values, 128 times",
       [&] {
         Bytes p;
         for (int i = 0; i < 128; ++i) p.insert(p.end(), all.begin(), all.end());
         return p;
       }(),
       0},
      {"mixture of 32768", maker.Mixture(kChunkMaxSize), 0},
  };
  for (const auto& c : cases) {
    ExpectRoundTrip(c.plain, c.what);
    if (c.expectStored >= 0) {
      EXPECT_EQ(Encode(c.plain).stored, c.expectStored == 1) << c.what;
    }
  }
}

// The coded form must decode even where storing wins, as long as it fits.
TEST_F(EncodeChunkTest, CodedFormRoundTripsWhereStoringWins) {
  DataMaker maker(5);
  ChunkEncoder encoder;
  for (size_t size : {2, 3, 17, 256, 4096, 20000}) {
    const Bytes plain = maker.Noise(size);
    Bytes chunk(kChunkMaxSize);
    const size_t n = encoder.EncodeCoded(plain.data(), plain.size(), chunk.data(), chunk.size());
    ASSERT_NE(n, 0u) << size;
    EXPECT_GE(n, size) << size;  // random bytes do not shrink
    chunk.resize(n);
    EXPECT_EQ(Decode(chunk).plain, plain) << size;
  }
}

TEST_F(EncodeChunkTest, RefusesSizesOutsideChunkRange) {
  Bytes out(kChunkMaxSize);
  Bytes plain(kChunkMaxSize + 1, 'a');
  bool stored = false;
  EXPECT_EQ(EncodeChunk(plain.data(), 0, out.data(), &stored), 0u);
  EXPECT_EQ(EncodeChunk(plain.data(), plain.size(), out.data(), &stored), 0u);
  ChunkEncoder encoder;
  EXPECT_EQ(encoder.EncodeCoded(plain.data(), 1, out.data(), out.size()), 0u);
  // Too little room: 0, and nothing beyond the room is written.
  out.assign(out.size(), 0xA5);
  const Bytes text = Text(4000, 9);
  EXPECT_EQ(encoder.EncodeCoded(text.data(), text.size(), out.data(), 10), 0u);
  for (size_t i = 10; i < out.size(); ++i) ASSERT_EQ(out[i], 0xA5) << i;
}

// Inputs the fuzzer found, as (stored, chunk): each must decode or fail
// cleanly, and what decodes must survive the encoder and the decoder.
TEST_F(EncodeChunkTest, FuzzFindings) {
  const struct {
    const char* what;
    bool stored;
    Bytes chunk;
  } cases[] = {
      // The coded attempt ran out of room inside a long code and the sink
      // then shifted by a negative count (found under UBSan).
      {"encoder overflow inside a code",
       true,
       {0xFF, 0x00, 0x9D, 0x01, 0x00, 0x54, 0x01, 0x9D, 0xFF, 0xFF, 0xFF, 0x2F, 0xF5, 0x9D, 0xFF,
        0x80}},
  };
  for (const auto& c : cases) {
    const DecodeResult r = Decode(c.chunk, c.stored);
    EXPECT_TRUE(r.guardIntact) << c.what;
    if (r.status == 0) ExpectRoundTrip(r.plain, c.what);
  }
}

// Many seeded inputs of all sizes and kinds.
TEST_F(EncodeChunkTest, PropertyRoundTrip) {
  DataMaker maker(20240601);
  for (int i = 0; i < 400; ++i) {
    size_t size;
    switch (maker.Below(4)) {
      case 0:
        size = 1 + maker.Below(16);
        break;
      case 1:
        size = 1 + maker.Below(1000);
        break;
      case 2:
        size = kChunkMaxSize - maker.Below(64);
        break;
      default:
        size = 1 + maker.Below(kChunkMaxSize);
        break;
    }
    const Bytes plain = maker.Below(8) == 0 ? maker.Noise(size) : maker.Mixture(size);
    ExpectRoundTrip(plain, "input " + std::to_string(i) + " of " + std::to_string(size));
    if (HasFatalFailure()) return;
  }
}

// Encoders on different threads keep their own tables: concurrent results
// equal the ones made alone.
TEST_F(EncodeChunkTest, ThreadsEncodeIndependently) {
  DataMaker maker(11);
  std::vector<Bytes> inputs;
  for (int i = 0; i < 24; ++i) inputs.push_back(maker.Mixture(1000 + maker.Below(20000)));
  std::vector<Bytes> alone;
  for (const Bytes& p : inputs) alone.push_back(Encode(p).data);

  std::vector<std::vector<Bytes>> results(3);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&, t] {
      for (size_t round = 0; round < 3; ++round) {
        for (const Bytes& p : inputs) results[t].push_back(Encode(p).data);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (const auto& r : results) {
    for (size_t i = 0; i < r.size(); ++i) EXPECT_TRUE(r[i] == alone[i % inputs.size()]) << i;
  }
}

}  // namespace
