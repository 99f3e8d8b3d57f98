// SPDX-License-Identifier: BSD-2-Clause
// DecodeBlock against a decoder written straight from the model's
// description (trees as left[] and right[] of node values, walked bit by bit;
// the update as its pseudo-code reads; the output in a growing vector), over
// coded chunks and damaged copies of them: the same verdict, the same bytes,
// and nothing else written.
#include <string.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/codec_test_util.h"
#include "codec/fldc4.h"
#include "codec/fldc4_model.h"
#include "support/codec_model.h"
#include "toolkit/chunk_encoder.h"

namespace {

// One splay tree as node values in left[] and right[].
class ReferenceTree {
 public:
  explicit ReferenceTree(unsigned nodes) : nodes_(nodes) {
    for (unsigned i = 0; i < nodes; ++i) {
      left_[i] = 2 * i + 1;
      right_[i] = 2 * i + 2;
    }
  }

  // The next symbol, reading bits through `bit` (which returns -1 when the
  // input has ended); nullopt when the input ends inside the symbol.
  template <class NextBit>
  std::optional<unsigned> Decode(NextBit& bit) {
    unsigned path[258] = {0};
    size_t depth = 0;
    unsigned v = 0;
    while (v < nodes_) {
      const int b = bit();
      if (b < 0) return std::nullopt;
      v = b == 1 ? right_[v] : left_[v];
      path[++depth] = v;
    }
    for (size_t k = depth; k >= 2; k -= 2) {
      const unsigned n = path[k];
      const unsigned p = path[k - 1];
      const unsigned g = path[k - 2];
      unsigned u;
      if (left_[g] == p) {
        u = right_[g];
        right_[g] = n;
      } else {
        u = left_[g];
        left_[g] = n;
      }
      if (left_[p] == n) {
        left_[p] = u;
      } else {
        right_[p] = u;
      }
    }
    return v - nodes_;
  }

 private:
  unsigned nodes_;
  unsigned left_[256];
  unsigned right_[256];
};

// The model of one chunk, at its initial state.
struct ReferenceModel {
  std::vector<ReferenceTree> byteTrees =
      std::vector<ReferenceTree>(kByteContexts, ReferenceTree(256));
  ReferenceTree lengthTree{31};
  std::vector<size_t> table = std::vector<size_t>(kMatchTableSize, 0);
};

// Decodes a coded chunk into *decoded: returns whether it decodes; if not,
// *decoded holds what was output before the verdict.
bool ReferenceDecode(const Bytes& chunk, Bytes* decoded) {
  size_t bitPosition = 0;
  auto bit = [&]() -> int {
    if (bitPosition == 8 * chunk.size()) return -1;
    const int b = (chunk[bitPosition / 8] >> (7 - bitPosition % 8)) & 1;
    ++bitPosition;
    return b;
  };
  static const ReferenceModel fresh;
  static ReferenceModel model;
  model = fresh;
  Bytes& out = *decoded;
  out.clear();
  for (;;) {
    const unsigned context = out.empty() ? 0 : out.back() & 0x7F;
    std::optional<unsigned> symbol = model.byteTrees[context].Decode(bit);
    if (!symbol) return false;
    if (*symbol == 256) {
      if (out.size() >= 2) break;
      symbol = 0;
    }
    if (out.size() == kChunkMaxSize) return false;
    out.push_back(static_cast<uint8_t>(*symbol));
    if (out.size() < 3) continue;
    const unsigned x = out[out.size() - 1];
    const unsigned y = out[out.size() - 2];
    const unsigned z = out[out.size() - 3];
    size_t& entry = model.table[MatchHash(z, y, x)];
    const size_t e = entry;
    if (e == 1) continue;
    if (e == 0 || out[e - 1] != x || out[e - 2] != y) {
      entry = out.size();
      continue;
    }
    size_t from = e;
    bool first = true;
    for (;;) {
      const std::optional<unsigned> length = model.lengthTree.Decode(bit);
      if (!length) return false;
      if (first) entry = (*length != 0 || y == x) ? out.size() : 1;
      first = false;
      if (out.size() + *length > kChunkMaxSize) return false;
      for (unsigned i = 0; i < *length; ++i) out.push_back(out[from++]);
      if (*length != 31) break;
    }
  }
  // No whole byte may be left unread.
  return (bitPosition + 7) / 8 == chunk.size();
}

TEST(DecodeBlockReference, SameVerdictAndBytesOnIntactAndDamagedChunks) {
  DataMaker maker(1607);
  ChunkEncoder encoder;
  std::vector<Bytes> chunks;
  // Kept small but for the run, which fills the whole destination.
  const Bytes plains[] = {
      maker.Text(6000),   maker.Mixture(8000),       maker.Mixture(3000), maker.Noise(1500),
      maker.Mixed(12000), Bytes(kChunkMaxSize, 'a'), B("abcabcabcabc"),
  };
  for (const Bytes& plain : plains) {
    Bytes chunk(kChunkMaxSize + 1024);
    chunk.resize(encoder.EncodeCoded(plain.data(), plain.size(), chunk.data(), chunk.size()));
    ASSERT_FALSE(chunk.empty());
    chunks.push_back(chunk);
  }

  const auto model = NewCodecModel();
  constexpr uint8_t kUntouched = 0xA5;
  constexpr size_t kGuard = 64;
  std::vector<uint8_t> destination(kChunkMaxSize + kGuard);
  const std::vector<uint8_t> untouched(destination.size(), kUntouched);
  int decoded = 0;
  int refused = 0;
  for (int round = 0; round < 1200; ++round) {
    Bytes chunk = chunks[round % chunks.size()];
    std::string what = "chunk " + std::to_string(round % chunks.size());
    // Round 0..n-1 intact, then a kind of damage each.
    if (round >= static_cast<int>(chunks.size())) {
      const size_t at = maker.Below(static_cast<uint32_t>(chunk.size()));
      switch (maker.Below(6)) {
        case 0:
          chunk[at] ^= static_cast<uint8_t>(1u << maker.Below(8));
          what += ", bit flipped at " + std::to_string(at);
          break;
        case 1:
          chunk[at] = static_cast<uint8_t>(maker.Below(256));
          what += ", byte replaced at " + std::to_string(at);
          break;
        case 2:
          chunk.resize(at + 1);
          what += ", cut to " + std::to_string(at + 1);
          break;
        case 3:
          chunk.erase(chunk.begin() + static_cast<long>(at));
          what += ", byte removed at " + std::to_string(at);
          break;
        case 4:
          for (size_t n = 1 + maker.Below(12); n > 0; --n) {
            chunk.push_back(static_cast<uint8_t>(maker.Below(256)));
          }
          what += ", bytes appended";
          break;
        default:
          // Damage near the start, where the trees are fresh and short
          // codes make other readings likely.
          chunk[maker.Below(static_cast<uint32_t>(std::min<size_t>(chunk.size(), 8)))] ^=
              static_cast<uint8_t>(1 + maker.Below(255));
          what += ", early byte changed";
          break;
      }
    }
    if (chunk.empty() || chunk.size() > kChunkMaxSize) continue;

    Bytes appended;
    const bool decodes = ReferenceDecode(chunk, &appended);
    destination = untouched;
    uint16_t outLength = 0xBEEF;
    const int status = DecodeBlock(model.get(), chunk.data(), destination.data(),
                                   static_cast<uint32_t>(chunk.size()), &outLength, 0);
    ASSERT_EQ(status, decodes ? 0 : 1) << what;
    ASSERT_TRUE(std::equal(appended.begin(), appended.end(), destination.begin())) << what;
    ASSERT_EQ(memcmp(destination.data() + appended.size(), untouched.data(),
                     destination.size() - appended.size()),
              0)
        << what;
    if (decodes) {
      ASSERT_EQ(outLength, appended.size()) << what;
      ++decoded;
    } else {
      ASSERT_EQ(outLength, 0xBEEF) << what;
      ++refused;
    }
  }
  // Both verdicts were compared, the decoding ones beyond the intact chunks.
  EXPECT_GT(decoded, static_cast<int>(chunks.size()));
  EXPECT_GT(refused, 500);
}

}  // namespace
