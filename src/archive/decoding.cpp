// SPDX-License-Identifier: BSD-2-Clause
#include "archive/decoding.h"

#include "codec/fldc4.h"
#include "platform/platform.h"

namespace {

// Holds only the main thread's model; worker models from NewDecodeModel are kept by their callers.
struct DecodingState {
  CodecModel* main;  // the main thread's model, null until InitCodec
};
DecodingState g_decoding;

}  // namespace

ResultCode InitCodec() {
  DecodingState& d = g_decoding;
  // A repeated call releases the earlier model, so at most one main model is ever held.
  if (d.main != nullptr) {
    LocalFree(d.main);
    d.main = nullptr;
  }
  d.main = static_cast<CodecModel*>(LocalAlloc(LMEM_FIXED, kCodecModelSize));
  // On failure d.main stays null, so DecodeChunk falls back on the null model and returns
  // DecodeBlock's error.
  return d.main != nullptr ? kResultOk : kResultCodecTables;
}

int DecodeChunk(const uint8_t* data, const ChunkWord& word, uint8_t* destination,
                uint16_t* decoded) {
  return DecodeChunkWith(nullptr, data, word, destination, decoded);
}

DecodeModel* NewDecodeModel() {
  return static_cast<DecodeModel*>(LocalAlloc(LMEM_FIXED, kCodecModelSize));
}

int DecodeChunkWith(DecodeModel* model, const uint8_t* data, const ChunkWord& word,
                    uint8_t* destination, uint16_t* decoded) {
  // A null model picks the main thread's model, which is itself null before InitCodec.
  CodecModel* codec = model ? reinterpret_cast<CodecModel*>(model) : g_decoding.main;
  // The chunk word's stored flag becomes DecodeBlock's last argument as 1 or 0.
  return DecodeBlock(codec, data, destination, word.length, decoded, word.stored ? 1 : 0);
}
