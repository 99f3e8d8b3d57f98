// The block decoder. Only <stdint.h>, <stddef.h> and <string.h> from the C
// runtime: the 32-bit Windows stub has nothing else.
#include "codec/fldc4.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "codec/fldc4_model.h"
#include "codec/splay_tree.h"

namespace {

// The bit source of one coded chunk. `bits` holds `available` unread bits
// left-aligned (the next bit is the top bit). Bytes are loaded from `next`
// up to `end`, a whole word at a time while a word remains, then one by one;
// a load happens only when a bit is needed and none is held, so the input
// runs out exactly when a bit is needed beyond its last byte. A loaded byte
// none of whose bits was taken counts as unread at the end of the chunk.
typedef size_t BitWord;
constexpr unsigned kWordBits = sizeof(BitWord) * 8;

struct BitSource {
  BitWord bits;
  unsigned available;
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

// Reads one symbol of `tree` and updates the tree. Returns false, with the
// tree untouched, when the input ends inside the symbol.
template <class Tree>
QX_CODEC_INLINE bool DecodeSymbol(Tree& tree, BitSource& source, unsigned* symbol) {
  uint16_t path[kSplayPathRoom<Tree>];
  BitWord bits = source.bits;
  unsigned available = source.available;
  unsigned v = 0;
  unsigned depth = 0;
  path[0] = 0;
  do {
    if (available == 0) {
      if (static_cast<size_t>(source.end - source.next) >= sizeof(BitWord)) {
        bits = LoadBigEndianWord(source.next);
        source.next += sizeof(BitWord);
        available = kWordBits;
      } else if (source.next != source.end) {
        bits = static_cast<BitWord>(*source.next++) << (kWordBits - 8);
        available = 8;
      } else {
        return false;
      }
    }
    v = tree.child[bits >> (kWordBits - 1)][v];
    path[++depth] = static_cast<uint16_t>(v);
    bits <<= 1;
    --available;
  } while (v < Tree::kNodes);
  source.bits = bits;
  source.available = available;
  SplayTreeUpdate(tree, path, depth);
  *symbol = v - Tree::kNodes;
  return true;
}

int DecodeCoded(CodecModel& model, const uint8_t* input, uint8_t* destination, uint32_t length,
                uint16_t* outLength) {
  model.Reset();
  BitSource source = {0, 0, input, input + length};
  uint8_t* out = destination;
  uint8_t* const outEnd = destination + kChunkMaxSize;
  unsigned symbol;

  // The first two symbols are always bytes (256 stands for 0 there).
  if (!DecodeSymbol(model.Tree(0), source, &symbol)) return 1;
  out[0] = static_cast<uint8_t>(symbol);
  if (!DecodeSymbol(model.Tree(out[0] & 0x7Fu), source, &symbol)) return 1;
  out[1] = static_cast<uint8_t>(symbol);
  out += 2;

  for (;;) {
    if (!DecodeSymbol(model.Tree(out[-1] & 0x7Fu), source, &symbol)) return 1;
    if (symbol == kEndSymbol) break;
    if (out == outEnd) return 1;
    const unsigned x = symbol;
    const unsigned y = out[-1];
    const unsigned z = out[-2];
    *out++ = static_cast<uint8_t>(x);

    uint16_t& entry = model.matchTable[MatchHash(z, y, x)];
    const unsigned e = entry;
    const uint16_t position = static_cast<uint16_t>(out - destination);
    if (e == kMatchClosed) continue;
    if (e == kMatchEmpty || destination[e - 1] != x || destination[e - 2] != y) {
      entry = position;
      continue;
    }

    // The prediction holds: lengths follow, 31 meaning "one more length".
    unsigned count;
    if (!DecodeSymbol(model.lengthTree, source, &count)) return 1;
    entry = (count != 0 || y == x) ? position : kMatchClosed;
    const uint8_t* from = destination + e;
    const size_t distance = static_cast<size_t>(out - from);  // at least 1
    for (;;) {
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
      if (count != kLengthContinues) break;
      if (!DecodeSymbol(model.lengthTree, source, &count)) return 1;
    }
  }

  // Every input byte must have been needed: the bytes still unread, whole in
  // the bit word or not yet loaded, fail the chunk.
  if (source.next != source.end || source.available >= 8) return 1;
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
