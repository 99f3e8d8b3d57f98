// SPDX-License-Identifier: BSD-2-Clause
// The shared splay-tree code and the match hash, checked on their own.
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/fldc4_model.h"
#include "codec/splay_tree.h"

namespace {

using ByteTree = EncoderModel::ByteTree;
using LengthTree = EncoderModel::LengthTree;

// The code of `symbol` as text; with `use`, the tree is then updated as
// after coding the symbol.
template <class Tree>
std::string Code(Tree& tree, unsigned symbol, bool use = false) {
  uint64_t words[kSplayCodeWords<Tree>];
  uint16_t pathRoom[kSplayPathRoom<Tree>];
  const uint16_t* path;
  const unsigned length = SplayTreeCode(tree, symbol, words, pathRoom, &path);
  std::string bits;
  for (unsigned i = length; i-- > 0;) bits += ((words[i / 64] >> (i % 64)) & 1) ? '1' : '0';
  if (use) SplayTreeUpdate(tree, path, length);
  return bits;
}

// Codes `symbol` once more and returns its code afterwards.
template <class Tree>
std::string CodeAfterUse(Tree& tree, unsigned symbol) {
  Code(tree, symbol, true);
  return Code(tree, symbol);
}

// Descends the decoder's layout along `code` as the decoder does, updates
// it, and returns the symbol reached.
template <unsigned N>
unsigned DescendAndUpdate(SplayTree<N>& tree, const std::string& code) {
  uint16_t path[N + 1];
  unsigned held = 0;
  unsigned depth = 0;
  for (char c : code) {
    const unsigned bit = c == '1';
    path[++depth] = static_cast<uint16_t>(held + bit);
    held = tree.slot[held + bit];
  }
  EXPECT_GE(held, 2 * N);
  SplayTreeUpdate(tree, path, depth);
  return held / 2 - N;
}

// The update as defined over left/right children and the parent table, step
// by step from the leaf: the reference for the path-driven update.
template <unsigned N>
void ReferenceUpdate(LinkedSplayTree<N>& tree, unsigned n) {
  const auto child = [&](unsigned node, unsigned side) { return tree.slot[2 * node + side] / 2u; };
  const auto setChild = [&](unsigned node, unsigned side, unsigned v) {
    tree.slot[2 * node + side] = static_cast<uint16_t>(2 * v);
    tree.above[v] = static_cast<uint16_t>(2 * node + side);
  };
  const auto parent = [&](unsigned v) { return tree.above[v] / 2u; };
  for (;;) {
    const unsigned p = parent(n);
    if (p == 0) return;
    const unsigned g = parent(p);
    unsigned u;
    if (child(g, 0) == p) {
      u = child(g, 1);
      setChild(g, 1, n);
    } else {
      u = child(g, 0);
      setChild(g, 0, n);
    }
    if (child(p, 0) == n) {
      setChild(p, 0, u);
    } else {
      setChild(p, 1, u);
    }
    n = g;
    if (n == 0) return;
  }
}

TEST(SplayTree, FreshByteTreeCodes) {
  ByteTree tree;
  ResetSplayTree(tree);
  const struct {
    unsigned symbol;
    const char* code;
  } cases[] = {
      {0x00, "00000001"},  {0x41, "01000010"}, {0xFE, "11111111"},
      {0xFF, "000000000"}, {256, "000000001"},
  };
  for (const auto& c : cases) EXPECT_EQ(Code(tree, c.symbol), c.code) << c.symbol;
}

TEST(SplayTree, ByteCodeShortensWithUse) {
  ByteTree tree;
  ResetSplayTree(tree);
  EXPECT_EQ(CodeAfterUse(tree, 0x41), "1110");
  EXPECT_EQ(CodeAfterUse(tree, 0x41), "00");
  EXPECT_EQ(CodeAfterUse(tree, 0x41), "1");
  // A leaf directly under the root stays there.
  EXPECT_EQ(CodeAfterUse(tree, 0x41), "1");
}

TEST(SplayTree, LengthCodeShortensWithUse) {
  LengthTree tree;
  ResetSplayTree(tree);
  EXPECT_EQ(Code(tree, 0), "00000");
  EXPECT_EQ(Code(tree, 5), "00101");
  EXPECT_EQ(Code(tree, 31), "11111");
  EXPECT_EQ(CodeAfterUse(tree, 31), "100");
  EXPECT_EQ(CodeAfterUse(tree, 31), "11");
}

// Over a long skewed sequence of symbols the update matches the reference
// table for table, in the encoder's layout and in the decoder's (which
// descends along the encoder's codes), and every value 1..2N stays exactly
// once a child, in the slot its link names.
template <unsigned N>
void CheckAgainstReference(unsigned symbols, uint32_t seed) {
  LinkedSplayTree<N> tree{};
  LinkedSplayTree<N> reference{};
  SplayTree<N> decoding{};
  ResetSplayTree(tree);
  ResetSplayTree(reference);
  ResetSplayTree(decoding);
  uint32_t state = seed;
  for (int step = 0; step < 20000; ++step) {
    state = state * 1103515245u + 12345u;
    // Mostly a few symbols, so that the others sink and paths get long.
    const unsigned symbol = (state >> 16) % 8 == 0 ? (state >> 8) % symbols : (state >> 20) % 3;
    const std::string code = Code(tree, symbol, true);
    ReferenceUpdate(reference, symbol + N);
    ASSERT_EQ(DescendAndUpdate(decoding, code), symbol) << step;
    ASSERT_EQ(memcmp(tree.slot, reference.slot, sizeof tree.slot), 0) << step;
    ASSERT_EQ(memcmp(tree.above + 1, reference.above + 1, 2 * 2 * N), 0) << step;
    ASSERT_EQ(memcmp(tree.slot, decoding.slot, sizeof tree.slot), 0) << step;
  }
  std::vector<unsigned> seen(2 * N + 1);
  for (unsigned s = 0; s < 2 * N; ++s) {
    const unsigned held = tree.slot[s];
    ASSERT_EQ(held % 2, 0u);
    const unsigned v = held / 2;
    ASSERT_GE(v, 1u);
    ASSERT_LE(v, 2 * N);
    ++seen[v];
    EXPECT_EQ(tree.above[v], s);
  }
  for (unsigned v = 1; v <= 2 * N; ++v) EXPECT_EQ(seen[v], 1u) << v;
}

TEST(SplayTree, UpdateFollowsTheReference) {
  CheckAgainstReference<kByteTreeNodes>(257, 12345);
  CheckAgainstReference<kLengthTreeNodes>(32, 777);
}

TEST(MatchHash, KnownValues) {
  EXPECT_EQ(MatchHash(0x61, 0x62, 0x63), 0x53u);
  EXPECT_EQ(MatchHash(0xFF, 0xFF, 0xFF), 0x27u);
  EXPECT_EQ(MatchHash(0, 0, 0), 0u);
  unsigned largest = 0;
  for (unsigned z = 0; z < 256; z += 5) {
    for (unsigned y = 0; y < 256; ++y) {
      for (unsigned x = 0; x < 256; x += 3) largest = std::max(largest, MatchHash(z, y, x));
    }
  }
  EXPECT_LT(largest, kMatchTableSize);
}

}  // namespace
