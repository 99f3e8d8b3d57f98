// SPDX-License-Identifier: BSD-2-Clause
// The model of a coded chunk, kept in step by the chunk decoder and the block
// encoder: 128 byte-context trees, the length tree and the match table.
//
// A coded chunk is one bit stream (most significant bit of each byte first)
// of splay-tree symbols. Every output byte is a symbol of the tree of context
// (previous byte AND 0x7F). After each literal from the third byte on, the
// match table is looked up under the hash of the last three bytes; when the
// two bytes in front of the recorded position equal the last two bytes, match
// lengths follow (31 meaning "another length follows") and that many bytes
// are copied from the recorded position on. The entry then takes the new
// position, except that a first length of 0 while the last two bytes differ
// closes it for the rest of the chunk. Symbol 256 ends the chunk (it is the
// byte 0 for the first two bytes), and it must use up the input exactly.
//
// Pure: only <stdint.h> and <string.h>.
#pragma once

#include <stdint.h>
#include <string.h>

#include "codec/splay_tree.h"

constexpr unsigned kByteContexts = 128;
constexpr unsigned kEndSymbol = 256;
// A length symbol of this value is followed by another length.
constexpr unsigned kLengthContinues = 31;
constexpr unsigned kMatchTableSize = 8192;
// Match table entries: 0 empty, 1 closed for the rest of the chunk, else the
// output size just after the literal that recorded it (3..32768).
constexpr uint16_t kMatchEmpty = 0;
constexpr uint16_t kMatchClosed = 1;

// The stored-byte map: the stored byte s stands for the plain byte
// (157 * s) mod 256. A writer stores the plain byte b as (181 * b) mod 256,
// 181 being the inverse of 157 modulo 256. Computed, not looked up: one
// multiplication is as fast as a table and costs the stub no table.
constexpr unsigned kStoredToPlainFactor = 157;
constexpr unsigned kPlainToStoredFactor = 181;
constexpr uint8_t StoredToPlain(uint8_t s) {
  return static_cast<uint8_t>(kStoredToPlainFactor * s);
}
constexpr uint8_t PlainToStored(uint8_t b) {
  return static_cast<uint8_t>(kPlainToStoredFactor * b);
}
static_assert(StoredToPlain(1) == 0x9D && StoredToPlain(2) == 0x3A && StoredToPlain(3) == 0xD7 &&
                  PlainToStored(StoredToPlain(0x5C)) == 0x5C,
              "the stored-byte map is (157 * s) mod 256, and 181 undoes it");

// Hash of the last three output bytes z, y, x (oldest first): 0..8191.
QX_CODEC_INLINE unsigned MatchHash(unsigned z, unsigned y, unsigned x) {
  unsigned t = (y & 0xF8u) ^ z;
  t = (t << 2) ^ (y & 0x07u);
  return (t << 3) ^ x;
}

constexpr unsigned kByteTreeNodes = 256;
constexpr unsigned kLengthTreeNodes = 31;

// The working tables of one coded chunk, with trees of either layout.
template <template <unsigned> class Layout>
struct ModelTables {
  // The tree of one byte context: symbols 0..255 are literal bytes, 256 ends
  // the chunk.
  using ByteTree = Layout<kByteTreeNodes>;
  // The tree of match lengths: symbols 0..31, 31 meaning that another length
  // follows.
  using LengthTree = Layout<kLengthTreeNodes>;

  ByteTree byteTrees[kByteContexts];
  LengthTree lengthTree;
  uint16_t matchTable[kMatchTableSize];

  // Before the first symbol of every coded chunk: all 128 byte trees get the
  // initial shape (built once, copied 127 times), as does the length tree,
  // and the match table is emptied.
  void Reset() {
    memset(matchTable, 0, sizeof matchTable);
    ResetSplayTree(byteTrees[0]);
    for (unsigned k = 1; k < kByteContexts; ++k) {
      memcpy(&byteTrees[k], &byteTrees[0], sizeof(ByteTree));
    }
    ResetSplayTree(lengthTree);
  }

  // The tree of context `context` (0..127).
  QX_CODEC_INLINE ByteTree& Tree(unsigned context) { return byteTrees[context]; }
};

// The decoder's model: trees of child slots alone.
struct CodecModel : ModelTables<SplayTree> {};

// The encoder's model: trees that also know where each value hangs.
struct EncoderModel : ModelTables<LinkedSplayTree> {};
