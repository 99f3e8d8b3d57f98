// SPDX-License-Identifier: BSD-2-Clause
// The chunk encoder: the decoder's model run forwards, writing each
// symbol's current code before applying the same update.
#include "toolkit/chunk_encoder.h"

#include <string.h>
#include <bit>

#include "codec/fldc4.h"
#include "codec/fldc4_model.h"
#include "codec/splay_tree.h"

namespace {

// Largest plain size EncodeCoded accepts: positions in the match table are
// 16-bit.
constexpr size_t kCodedMaxPlain = 65535;

// MSB-first bit writer into a bounded buffer. After an overflow it writes
// nothing more and `overflow` stays set.
class BitSink {
 public:
  BitSink(uint8_t* out, size_t room) : start_(out), next_(out), end_(out + room) {}

  // Appends the low `count` (0..32) bits of `value`, most significant first.
  void Put(uint64_t value, unsigned count) {
    if (overflow_) return;
    pending_ = (pending_ << count) | value;
    pendingBits_ += count;
    while (pendingBits_ >= 8) {
      pendingBits_ -= 8;
      if (next_ == end_) {
        overflow_ = true;
        return;
      }
      *next_++ = static_cast<uint8_t>(pending_ >> pendingBits_);
    }
  }

  void Put64(uint64_t value) {
    Put(value >> 32, 32);
    Put(value & 0xFFFFFFFFu, 32);
  }

  // Pads the last byte with 0 bits; returns the byte count, or 0 on overflow.
  size_t Finish() {
    if (overflow_) return 0;
    if (pendingBits_ > 0) Put(0, 8 - pendingBits_);
    return overflow_ ? 0 : static_cast<size_t>(next_ - start_);
  }

  bool overflow() const { return overflow_; }

 private:
  uint8_t* start_;
  uint8_t* next_;
  uint8_t* end_;
  uint64_t pending_ = 0;
  unsigned pendingBits_ = 0;  // below 8 between calls
  bool overflow_ = false;
};

// Writes the current code of `symbol` and applies the update the decoder
// applies after reading it.
template <class Tree>
void PutSymbol(Tree& tree, unsigned symbol, BitSink& sink) {
  uint64_t words[kSplayCodeWords<Tree>];
  uint16_t pathRoom[kSplayPathRoom<Tree>];
  const uint16_t* path;
  const unsigned length = SplayTreeCode(tree, symbol, words, pathRoom, &path);
  unsigned top = (length - 1) / 64;
  const unsigned topBits = length - top * 64;
  if (topBits == 64) {
    sink.Put64(words[top]);
  } else if (topBits > 32) {
    sink.Put(words[top] >> 32, topBits - 32);
    sink.Put(words[top] & 0xFFFFFFFFu, 32);
  } else {
    sink.Put(words[top], topBits);
  }
  while (top > 0) sink.Put64(words[--top]);
  SplayTreeUpdate(tree, path, length);
}

// Number of equal bytes at a and b, at most `limit`. a < b; the ranges may
// overlap, as the decoder's copy does.
size_t CommonLength(const uint8_t* a, const uint8_t* b, size_t limit) {
  size_t n = 0;
  while (n + 8 <= limit) {
    uint64_t x;
    uint64_t y;
    memcpy(&x, a + n, 8);
    memcpy(&y, b + n, 8);
    const uint64_t diff = x ^ y;
    if (diff != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return n + static_cast<size_t>(std::countr_zero(diff) / 8);
      }
      break;
    }
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

}  // namespace

void StoreChunk(const uint8_t* plain, size_t size, uint8_t* out) {
  for (size_t k = 0; k < size; ++k) out[k] = PlainToStored(plain[k]);
}

ChunkEncoder::ChunkEncoder() : model_(new EncoderModel) {}

ChunkEncoder::~ChunkEncoder() {
  delete model_;
}

size_t ChunkEncoder::EncodeCoded(const uint8_t* plain, size_t size, uint8_t* out, size_t room) {
  if (size < 2 || size > kCodedMaxPlain) return 0;
  EncoderModel& model = *model_;
  model.Reset();
  BitSink sink(out, room);

  PutSymbol(model.Tree(0), plain[0], sink);
  PutSymbol(model.Tree(plain[0] & 0x7Fu), plain[1], sink);
  size_t position = 2;
  while (position < size) {
    if (sink.overflow()) return 0;
    const unsigned x = plain[position];
    const unsigned y = plain[position - 1];
    const unsigned z = plain[position - 2];
    PutSymbol(model.Tree(y & 0x7Fu), x, sink);
    ++position;

    uint16_t& entry = model.matchTable[MatchHash(z, y, x)];
    const size_t e = entry;
    if (e == kMatchClosed) continue;
    if (e == kMatchEmpty || plain[e - 1] != x || plain[e - 2] != y) {
      entry = static_cast<uint16_t>(position);
      continue;
    }

    // The prediction holds, so the decoder reads a length now: send the
    // longest match, as lengths of 31 and a final one below 31. (Answering
    // less, e.g. 0 to close an entry for good, only made chunks larger on
    // text and executables: 1 to 8 percent for matches of 1 to 3 bytes.)
    size_t count = CommonLength(plain + e, plain + position, size - position);
    entry = (count != 0 || y == x) ? static_cast<uint16_t>(position) : kMatchClosed;
    position += count;
    while (count >= kLengthContinues) {
      PutSymbol(model.lengthTree, kLengthContinues, sink);
      count -= kLengthContinues;
    }
    PutSymbol(model.lengthTree, static_cast<unsigned>(count), sink);
  }
  PutSymbol(model.Tree(plain[size - 1] & 0x7Fu), kEndSymbol, sink);
  return sink.Finish();
}

size_t ChunkEncoder::Encode(const uint8_t* plain, size_t size, uint8_t* out, bool* stored) {
  if (size == 0 || size > kChunkMaxSize) return 0;
  // Coded only when strictly smaller: give it one byte less than storing.
  if (size >= 2) {
    const size_t coded = EncodeCoded(plain, size, out, size - 1);
    if (coded != 0) {
      *stored = false;
      return coded;
    }
  }
  StoreChunk(plain, size, out);
  *stored = true;
  return size;
}

size_t EncodeChunk(const uint8_t* plain, size_t size, uint8_t* out, bool* stored) {
  thread_local ChunkEncoder encoder;
  return encoder.Encode(plain, size, out, stored);
}
