// SPDX-License-Identifier: BSD-2-Clause
// The adaptive splay-tree prefix code shared by the chunk decoder and the
// chunk encoder: the tree tables in the two layouts, their initial shape and
// the semi-splaying update that follows every coded symbol.
//
// A tree with N internal nodes codes the N + 1 symbols 0..N. Node values
// 0..N-1 are internal nodes (0 is the root, always); values N..2N are leaves,
// leaf v standing for symbol v - N. Internal node i owns the two child slots
// 2i (bit 0, "left") and 2i + 1 (bit 1, "right"). A slot holds its child's
// value v as 2v, the index of the child's own first slot, so that one level
// of a descent is slot[held + bit]; a held value of 2N or more is a leaf. A
// symbol's code is its root-to-leaf path, and a path is recorded as the slots
// it went through (path[k] leads to the node at depth k; path[0] is unused).
//
// The decoder only descends: SplayTree is the slots alone. The encoder walks
// up from a leaf: LinkedSplayTree also keeps, for every value, the slot that
// holds it. Both run the same ResetSplayTree and SplayTreeUpdate.
//
// Used by the stub: only <stdint.h>.
#pragma once

#include <stdint.h>

#if defined(__GNUC__) || defined(__clang__)
#define QX_CODEC_INLINE inline __attribute__((always_inline))
#else
#define QX_CODEC_INLINE inline
#endif

// The decoder's layout: both children of a node side by side.
template <unsigned N>
struct SplayTree {
  static constexpr unsigned kNodes = N;
  uint16_t slot[2 * N];

  QX_CODEC_INLINE void Set(unsigned s, unsigned held) { slot[s] = static_cast<uint16_t>(held); }
  QX_CODEC_INLINE void Swap(unsigned a, unsigned b) {
    const uint16_t t = slot[a];
    slot[a] = slot[b];
    slot[b] = t;
  }
};

// The encoder's layout: the same slots, and above[v], the slot holding the
// value v (1..2N; the root's entry 0 is never set nor read).
template <unsigned N>
struct LinkedSplayTree {
  static constexpr unsigned kNodes = N;
  uint16_t slot[2 * N];
  uint16_t above[2 * N + 1];

  void Set(unsigned s, unsigned held) {
    slot[s] = static_cast<uint16_t>(held);
    above[held / 2] = static_cast<uint16_t>(s);
  }
  void Swap(unsigned a, unsigned b) {
    const unsigned t = slot[a];
    Set(a, slot[b]);
    Set(b, t);
  }
};

// Gives the tree its initial shape: the complete tree in heap order (the
// children of node i are 2i + 1 and 2i + 2, so slot s holds the value s + 1),
// and the code of symbol s is the binary digits of s + N + 1 after the
// leading 1.
template <class Tree>
inline void ResetSplayTree(Tree& tree) {
  for (unsigned s = 0; s < 2 * Tree::kNodes; ++s) tree.Set(s, 2 * (s + 1));
}

// Room for the longest path of a tree, with its unused entry 0 (a chain
// through all N internal nodes, then the leaf).
template <class Tree>
constexpr unsigned kSplayPathRoom = Tree::kNodes + 1;

// Reshapes the tree after a symbol was coded along path[1..depth]. Each pass
// swaps the node n at depth k with its parent's sibling, lifting n one level:
// the slot that led to n trades contents with the other slot of n's
// grandparent (the sibling of the slot that led to n's parent). The walk goes
// on two levels up, from n's old grandparent; a node directly under the root
// stays where it is. A swap changes only slots of the grandparent and the
// parent, so the path above them stays valid.
template <class Tree>
QX_CODEC_INLINE void SplayTreeUpdate(Tree& tree, const uint16_t* path, unsigned depth) {
  for (unsigned k = depth; k >= 2; k -= 2) tree.Swap(path[k], path[k - 1] ^ 1u);
}

// Longest code of a tree, in 64-bit words.
template <class Tree>
constexpr unsigned kSplayCodeWords = (Tree::kNodes + 63) / 64;

// Finds the current code of `symbol` by walking up from its leaf: its
// root-to-leaf path (0 for a left edge, 1 for a right edge). Bit i % 64 of
// words[i / 64] is the i-th edge counted up from the leaf, so the highest
// bit of the code is the edge out of the root; unused bits are 0. Also
// stores the path's slots at the end of pathRoom and returns through *path
// where the path starts (its unused entry 0 included). Returns the code
// length (the depth), 1..N.
template <unsigned N>
inline unsigned SplayTreeCode(const LinkedSplayTree<N>& tree, unsigned symbol,
                              uint64_t (&words)[kSplayCodeWords<LinkedSplayTree<N>>],
                              uint16_t (&pathRoom)[kSplayPathRoom<LinkedSplayTree<N>>],
                              const uint16_t** path) {
  unsigned length = 0;
  unsigned v = symbol + N;
  uint16_t* up = pathRoom + kSplayPathRoom<LinkedSplayTree<N>>;
  uint64_t word = 0;
  do {
    const unsigned s = tree.above[v];
    *--up = static_cast<uint16_t>(s);
    word |= static_cast<uint64_t>(s & 1) << (length % 64);
    ++length;
    if (length % 64 == 0) {
      words[length / 64 - 1] = word;
      word = 0;
    }
    v = s / 2;
  } while (v != 0);
  if (length % 64 != 0) words[length / 64] = word;
  *--up = 0;
  *path = up;
  return length;
}
