// SPDX-License-Identifier: BSD-2-Clause
// The chunk codec's decoder: stored chunks through the fixed byte map, coded
// chunks through the order-1 splay-tree model with match prediction.
//
// Pure computation: no allocation, no global state, nothing of the system.
// The caller owns the model (about 144 KB, see CodecModel) and passes it to
// every call; two threads decode independently with two models.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The most bytes of one chunk: its data as framed, and what it decodes to.
constexpr uint32_t kChunkMaxSize = 32768;

// The working tables of coded chunks (defined in fldc4_model.h). A caller
// that only holds a pointer allocates kCodecModelSize bytes for it, aligned
// for uint16_t; it needs no initialisation, as every coded chunk resets it.
struct CodecModel;
extern const size_t kCodecModelSize;

// Decodes one chunk of `length` (1..32768) bytes at `source` into
// `destination`, which has room for 32768 bytes. `stored` nonzero selects the
// stored branch, which does not touch the model. Returns 0 and sets
// *outLength, or 1 when a coded chunk does not decode (then *outLength is not
// written).
//
// Whatever the input, it reads nothing outside source[0, length) and writes
// nothing but the bytes it appends, all within destination[0, 32768), and
// the model. It also returns 1, touching nothing, when `length` lies outside
// 1..32768 or a coded chunk comes without a model.
int DecodeBlock(CodecModel* model, const uint8_t* source, uint8_t* destination, uint32_t length,
                uint16_t* outLength, uint16_t stored);
