// SPDX-License-Identifier: BSD-2-Clause
// Helpers of the codec tests: decoding into a guarded buffer, a writer of
// hand-planned symbol streams, and generators of test data.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "codec/fldc4.h"
#include "codec/fldc4_model.h"
#include "codec/splay_tree.h"
#include "support/codec_model.h"
#include "support/test_data.h"

using Bytes = std::vector<uint8_t>;

inline Bytes B(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

struct DecodeResult {
  int status = -1;
  uint16_t outLength = 0;
  bool outLengthWritten = false;
  Bytes plain;  // the outLength bytes on success
  bool guardIntact = true;
};

// Decodes into 32768 bytes followed by a guard zone that must stay untouched.
inline DecodeResult Decode(const Bytes& chunk, bool stored = false) {
  constexpr size_t kGuard = 64;
  constexpr uint16_t kSentinel = 0xBEEF;
  std::vector<uint8_t> buffer(kChunkMaxSize + kGuard, 0xA5);
  DecodeResult r;
  uint16_t outLength = kSentinel;
  static const auto model = NewCodecModel();
  r.status = DecodeBlock(model.get(), chunk.data(), buffer.data(),
                         static_cast<uint32_t>(chunk.size()), &outLength, stored ? 1 : 0);
  r.outLengthWritten = outLength != kSentinel;
  if (r.status == 0) {
    r.outLength = outLength;
    r.plain.assign(buffer.begin(), buffer.begin() + outLength);
  }
  for (size_t i = kChunkMaxSize; i < buffer.size(); ++i) {
    if (buffer[i] != 0xA5) r.guardIntact = false;
  }
  return r;
}

// Writes an explicit sequence of symbols with fresh trees of its own, for
// streams that the encoder would not produce. The caller plans which tree
// each symbol belongs to.
class SymbolWriter {
 public:
  SymbolWriter() {
    for (EncoderModel::ByteTree& tree : trees_) ResetSplayTree(tree);
    ResetSplayTree(lengths_);
  }

  SymbolWriter& Byte(unsigned context, unsigned symbol) {
    Put(trees_[context & 0x7F], symbol);
    return *this;
  }
  SymbolWriter& Length(unsigned length) {
    Put(lengths_, length);
    return *this;
  }
  // Literal bytes, each in the context of the byte before it (context 0 for
  // the first byte of the chunk); the caller tracks `previous`.
  SymbolWriter& Literals(const std::string& text, unsigned& previous) {
    for (unsigned char c : text) {
      Byte(previous & 0x7F, c);
      previous = c;
    }
    return *this;
  }
  size_t BitCount() const { return bits_.size(); }

  // The finished bytes, the last one padded with 0 bits.
  Bytes Finish() const {
    Bytes out;
    for (size_t i = 0; i < bits_.size(); i += 8) {
      uint8_t byte = 0;
      for (size_t j = 0; j < 8; ++j) {
        byte = static_cast<uint8_t>(byte << 1);
        if (i + j < bits_.size()) byte |= bits_[i + j];
      }
      out.push_back(byte);
    }
    return out;
  }

 private:
  template <class Tree>
  void Put(Tree& tree, unsigned symbol) {
    uint64_t words[kSplayCodeWords<Tree>];
    uint16_t pathRoom[kSplayPathRoom<Tree>];
    const uint16_t* path;
    const unsigned length = SplayTreeCode(tree, symbol, words, pathRoom, &path);
    for (unsigned i = length; i-- > 0;) bits_.push_back((words[i / 64] >> (i % 64)) & 1);
    SplayTreeUpdate(tree, path, length);
  }

  EncoderModel::ByteTree trees_[kByteContexts];
  EncoderModel::LengthTree lengths_;
  std::vector<uint8_t> bits_;
};

using qxtest::DataMaker;
