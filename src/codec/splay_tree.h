// The adaptive splay-tree prefix code shared by the block decoder and the
// block encoder: the tree tables, their initial shape and the semi-splaying
// update that follows every coded symbol.
//
// A tree with N internal nodes codes the N + 1 symbols 0..N. Node values
// 0..N-1 are internal nodes (0 is the root, always); values N..2N are leaves,
// leaf v standing for symbol v - N. child[0][i] is the value that bit 0 leads
// to from internal node i ("left"), child[1][i] the one bit 1 leads to
// ("right"). parent[v] is the internal node holding v as a child; the root's
// entry is 0 and never consulted. A symbol's code is its root-to-leaf path.
//
// Used by the stub: only <stdint.h> and <string.h>.
#pragma once

#include <stdint.h>
#include <string.h>

#if defined(__GNUC__) || defined(__clang__)
#define QX_CODEC_INLINE inline __attribute__((always_inline))
#else
#define QX_CODEC_INLINE inline
#endif

// The tree of one byte context: symbols 0..255 are literal bytes, 256 ends
// the chunk.
struct ByteTree {
  static constexpr unsigned kNodes = 256;
  uint16_t child[2][256];
  uint8_t parent[513];
};

// The tree of match lengths: symbols 0..31, 31 meaning that another length
// follows. Entries 0..30 of child and 0..62 of parent take part.
struct LengthTree {
  static constexpr unsigned kNodes = 31;
  uint16_t child[2][32];
  uint8_t parent[64];
};

// Gives the tree its initial shape: the complete tree in heap order, so that
// the code of symbol s is the binary digits of s + N + 1 after the leading 1.
template <class Tree>
inline void ResetSplayTree(Tree& tree) {
  constexpr unsigned n = Tree::kNodes;
  for (unsigned i = 0; i < n; ++i) {
    tree.child[0][i] = static_cast<uint16_t>(2 * i + 1);
    tree.child[1][i] = static_cast<uint16_t>(2 * i + 2);
  }
  tree.parent[0] = 0;
  for (unsigned v = 1; v <= 2 * n; ++v) tree.parent[v] = static_cast<uint8_t>((v - 1) / 2);
}

// Room for the longest root-to-leaf path of a tree (a chain through all N
// internal nodes, then the leaf).
template <class Tree>
constexpr unsigned kSplayPathRoom = Tree::kNodes + 1;

// Reshapes the tree after a symbol was coded. path[0..depth] are the node
// values from the root (path[0] = 0) down to the symbol's leaf
// (path[depth]). Each pass swaps the node n with its parent's sibling,
// lifting n one level, and goes on from n's old grandparent; a node directly
// under the root stays where it is. A swap changes only the children of the
// grandparent and the parent, so the path above them stays valid.
template <class Tree>
QX_CODEC_INLINE void SplayTreeUpdate(Tree& tree, const uint16_t* path, unsigned depth) {
  for (unsigned k = depth; k >= 2; k -= 2) {
    const unsigned n = path[k];
    const unsigned p = path[k - 1];
    const unsigned g = path[k - 2];
    // p's sibling u under g and n change places.
    const unsigned uSide = tree.child[0][g] == p;
    const unsigned u = tree.child[uSide][g];
    tree.child[uSide][g] = static_cast<uint16_t>(n);
    tree.child[tree.child[1][p] == n][p] = static_cast<uint16_t>(u);
    tree.parent[n] = static_cast<uint8_t>(g);
    tree.parent[u] = static_cast<uint8_t>(p);
  }
}

// Longest code of a tree, in 64-bit words.
template <class Tree>
constexpr unsigned kSplayCodeWords = (Tree::kNodes + 63) / 64;

// Finds the current code of `symbol` by walking up from its leaf: its
// root-to-leaf path (0 for a left edge, 1 for a right edge). Bit i % 64 of
// words[i / 64] is the i-th edge counted up from the leaf, so the highest
// bit of the code is the edge out of the root; unused bits are 0. Also
// stores the path's node values, root first, at the end of pathRoom and
// returns through *path where it starts. Returns the code length (the
// depth), 1..N.
template <class Tree>
inline unsigned SplayTreeCode(const Tree& tree, unsigned symbol,
                              uint64_t (&words)[kSplayCodeWords<Tree>],
                              uint16_t (&pathRoom)[kSplayPathRoom<Tree>], const uint16_t** path) {
  unsigned length = 0;
  unsigned v = symbol + Tree::kNodes;
  uint16_t* up = pathRoom + kSplayPathRoom<Tree>;
  uint64_t word = 0;
  do {
    *--up = static_cast<uint16_t>(v);
    const unsigned p = tree.parent[v];
    word |= static_cast<uint64_t>(tree.child[1][p] == v) << (length % 64);
    ++length;
    if (length % 64 == 0) {
      words[length / 64 - 1] = word;
      word = 0;
    }
    v = p;
  } while (v != 0);
  if (length % 64 != 0) words[length / 64] = word;
  *--up = 0;
  *path = up;
  return length;
}
