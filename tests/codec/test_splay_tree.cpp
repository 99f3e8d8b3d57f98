// The shared splay-tree code and the match hash, checked on their own.
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/fldc4_model.h"
#include "codec/splay_tree.h"

namespace {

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

// The update as defined over the parent table, step by step from the leaf:
// the reference for the path-driven update.
template <class Tree>
void ReferenceUpdate(Tree& tree, unsigned n) {
  for (;;) {
    const unsigned p = tree.parent[n];
    if (p == 0) return;
    const unsigned g = tree.parent[p];
    unsigned u;
    if (tree.child[0][g] == p) {
      u = tree.child[1][g];
      tree.child[1][g] = static_cast<uint16_t>(n);
    } else {
      u = tree.child[0][g];
      tree.child[0][g] = static_cast<uint16_t>(n);
    }
    if (tree.child[0][p] == n) {
      tree.child[0][p] = static_cast<uint16_t>(u);
    } else {
      tree.child[1][p] = static_cast<uint16_t>(u);
    }
    tree.parent[n] = static_cast<uint8_t>(g);
    tree.parent[u] = static_cast<uint8_t>(p);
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
// table for table, and every value 1..2N stays exactly once a child, under
// the node its parent entry names.
template <class Tree>
void CheckAgainstReference(unsigned symbols, uint32_t seed) {
  Tree tree{};
  Tree reference{};
  ResetSplayTree(tree);
  ResetSplayTree(reference);
  uint32_t state = seed;
  for (int step = 0; step < 20000; ++step) {
    state = state * 1103515245u + 12345u;
    // Mostly a few symbols, so that the others sink and paths get long.
    const unsigned symbol = (state >> 16) % 8 == 0 ? (state >> 8) % symbols : (state >> 20) % 3;
    Code(tree, symbol, true);
    ReferenceUpdate(reference, symbol + Tree::kNodes);
    for (unsigned side = 0; side < 2; ++side) {
      ASSERT_EQ(memcmp(tree.child[side], reference.child[side], 2 * Tree::kNodes), 0) << step;
    }
    ASSERT_EQ(memcmp(tree.parent, reference.parent, 2 * Tree::kNodes + 1), 0) << step;
  }
  std::vector<unsigned> seen(2 * Tree::kNodes + 1);
  for (unsigned node = 0; node < Tree::kNodes; ++node) {
    for (unsigned side = 0; side < 2; ++side) {
      const unsigned v = tree.child[side][node];
      ASSERT_GE(v, 1u);
      ASSERT_LE(v, 2 * Tree::kNodes);
      ++seen[v];
      EXPECT_EQ(tree.parent[v], node);
    }
  }
  for (unsigned v = 1; v <= 2 * Tree::kNodes; ++v) EXPECT_EQ(seen[v], 1u) << v;
}

TEST(SplayTree, UpdateFollowsTheReference) {
  CheckAgainstReference<ByteTree>(257, 12345);
  CheckAgainstReference<LengthTree>(32, 777);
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
