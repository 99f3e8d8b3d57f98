// SPDX-License-Identifier: BSD-2-Clause
// The codec models, all obtained here: the main thread's, which decodes the
// catalogue and the chunks no worker takes, and one for each decode-ahead
// worker. Each is obtained through LocalAlloc and kept until the process
// ends.
//
// Process-wide state (DecodingState, decoding.cpp): the main thread's model,
// null until InitCodec, which begins it.
#pragma once

#include <stdint.h>

#include "format/format.h"
#include "format/result.h"

// Obtains the main thread's model. Returns 0, or 6 when it cannot be
// obtained; then none is held. A second call releases the model of the
// first before it obtains a new one.
ResultCode InitCodec();

// Decodes one chunk's data with the main thread's model into `destination`
// (room for kChunkMaxSize bytes): DecodeBlock's result, 1 also before
// InitCodec.
int DecodeChunk(const uint8_t* data, const ChunkWord& word, uint8_t* destination,
                uint16_t* decoded);

// A codec model for one worker thread, kept for the process; null when
// memory is short.
struct DecodeModel;
DecodeModel* NewDecodeModel();

// Decodes one chunk's data as DecodeChunk does, with `model`, or with the
// main thread's model when it is null.
int DecodeChunkWith(DecodeModel* model, const uint8_t* data, const ChunkWord& word,
                    uint8_t* destination, uint16_t* decoded);
