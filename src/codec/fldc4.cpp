// SPDX-License-Identifier: BSD-2-Clause
// The chunk decoder. Only <stdint.h>, <stddef.h> and <string.h> from the C
// runtime: the 32-bit Windows stub has nothing else.
#include "codec/fldc4.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "codec/fldc4_model.h"
#include "codec/splay_tree.h"

namespace {

// The bit source of one coded chunk. `bits` holds the unread bits
// left-aligned (the next bit is the top bit), then a single 1 bit, the
// marker, then 0 bits: with no bit left, the marker stands alone at the top.
// Bytes are loaded from `next` up to `end` only when a bit is needed and none
// is held, so the input runs out exactly when a bit is needed beyond its last
// byte. While a whole word remains, a load takes the bytes of that word but
// its last (the marker takes its place); after that, one byte at a time. So
// the last byte is always loaded alone, for a bit of its own: every byte was
// needed exactly when the last one was loaded.
typedef size_t BitWord;
constexpr unsigned kWordBits = sizeof(BitWord) * 8;
constexpr BitWord kTopBit = static_cast<BitWord>(1) << (kWordBits - 1);

struct BitSource {
  BitWord bits;
  const uint8_t* next;
  const uint8_t* end;
};

QX_CODEC_INLINE BitWord LoadBigEndianWord(const uint8_t* p) {
  BitWord word;
  memcpy(&word, p, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if constexpr (sizeof(BitWord) == 8) {
    word = static_cast<BitWord>(__builtin_bswap64(word));
  } else {
    word = static_cast<BitWord>(__builtin_bswap32(static_cast<uint32_t>(word)));
  }
#endif
  return word;
}

// QX_KEEP_APART: the row of slots that a bit selects is computed on its own,
// from the bit alone, so that the compiler does not fold the bit into the
// held value: each level's load then waits on the previous load only.
#if defined(__GNUC__) || defined(__clang__)
#define QX_KEEP_APART(pointer) __asm__("" : "+r"(pointer))
#define QX_CODEC_NOINLINE __attribute__((noinline))
#else
#define QX_KEEP_APART(pointer) (void)(pointer)
#define QX_CODEC_NOINLINE
#endif

// Loads bytes into an emptied bit word: returns its new value, or 0 (a
// loaded word always holds the marker) when no byte is left. Out of line:
// it is needed once in many bits, and so the descent keeps its values in
// registers even on 32-bit x86.
QX_CODEC_NOINLINE BitWord Refill(BitSource& source) {
  if (static_cast<size_t>(source.end - source.next) >= sizeof(BitWord)) {
    const BitWord bits = (LoadBigEndianWord(source.next) & ~static_cast<BitWord>(0xFF)) | 0x80;
    source.next += sizeof(BitWord) - 1;
    return bits;
  }
  if (source.next == source.end) return 0;
  return (static_cast<BitWord>(*source.next++) << (kWordBits - 8)) | (kTopBit >> 8);
}

// Reads one symbol of `tree` and updates the tree. Returns false, with the
// tree untouched, when the input ends inside the symbol. One level of the
// descent is one load: the bit picks the slot beside the held value.
template <unsigned N>
QX_CODEC_INLINE bool DecodeSymbol(SplayTree<N>& tree, BitSource& source, unsigned* symbol) {
  uint16_t path[kSplayPathRoom<SplayTree<N>>];
  BitWord bits = source.bits;
  unsigned held = 0;
  unsigned depth = 0;
  do {
    if (bits == kTopBit) {  // the marker alone
      bits = Refill(source);
      if (bits == 0) return false;
    }
    const unsigned bit = static_cast<unsigned>(bits >> (kWordBits - 1));
    const uint16_t* row = tree.slot + bit;
    QX_KEEP_APART(row);
    path[++depth] = static_cast<uint16_t>(held + bit);
    held = row[held];
    bits <<= 1;
  } while (held < 2 * N);
  source.bits = bits;
  SplayTreeUpdate(tree, path, depth);
  *symbol = held / 2 - N;
  return true;
}

int DecodeCoded(CodecModel& model, const uint8_t* input, uint8_t* destination, uint32_t length,
                uint16_t* outLength) {
  model.Reset();
  BitSource source = {kTopBit, input, input + length};
  uint8_t* out = destination;
  uint8_t* const outEnd = destination + kChunkMaxSize;
  CodecModel::ByteTree* tree = &model.Tree(0);

  for (;;) {
    unsigned x;
    if (!DecodeSymbol(*tree, source, &x)) return 1;
    // The end symbol stands for the byte 0 in the first two bytes.
    if (x == kEndSymbol && out - destination >= 2) break;
    if (out == outEnd) return 1;
    *out++ = static_cast<uint8_t>(x);
    tree = &model.Tree(x & 0x7Fu);
    if (out - destination < 3) continue;

    const unsigned y = out[-2];
    const unsigned z = out[-3];
    uint16_t& entry = model.matchTable[MatchHash(z, y, x)];
    const unsigned e = entry;
    const uint16_t position = static_cast<uint16_t>(out - destination);
    if (e == kMatchClosed) continue;
    if (e == kMatchEmpty || destination[e - 1] != x || destination[e - 2] != y) {
      entry = position;
      continue;
    }

    // The prediction holds: lengths follow, 31 meaning "one more length".
    const uint8_t* from = destination + e;
    const size_t distance = static_cast<size_t>(out - from);  // at least 1
    uint8_t* const copyStart = out;
    unsigned count;
    do {
      if (!DecodeSymbol(model.lengthTree, source, &count)) return 1;
      if (static_cast<size_t>(outEnd - out) < count) return 1;
      if (distance >= count) {
        memcpy(out, from, count);
      } else if (distance == 1) {
        memset(out, out[-1], count);
      } else {
        // Overlapping: bytes written by this copy are read again.
        for (unsigned i = 0; i < count; ++i) out[i] = from[i];
      }
      out += count;
      from += count;
    } while (count == kLengthContinues);
    // A first length of 0 after two differing bytes closes the entry.
    entry = (out != copyStart || y == x) ? position : kMatchClosed;
    tree = &model.Tree(out[-1] & 0x7Fu);
  }

  // Every input byte must have been needed: bytes not loaded fail the chunk.
  if (source.next != source.end) return 1;
  *outLength = static_cast<uint16_t>(out - destination);
  return 0;
}

}  // namespace

const size_t kCodecModelSize = sizeof(CodecModel);

int DecodeBlock(CodecModel* model, const uint8_t* source, uint8_t* destination, uint32_t length,
                uint16_t* outLength, uint16_t stored) {
  if (length == 0 || length > kChunkMaxSize) return 1;
  if (stored != 0) {
    for (uint32_t k = 0; k < length; ++k) destination[k] = StoredToPlain(source[k]);
    *outLength = static_cast<uint16_t>(length);
    return 0;
  }
  if (model == nullptr) return 1;
  return DecodeCoded(*model, source, destination, length, outLength);
}
