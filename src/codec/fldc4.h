// The block codec's decoder: stored chunks through the fixed byte map, coded
// chunks through the order-1 splay-tree model with match prediction.
//
// Process-wide state: the codec tables, obtained once by InitCodec and kept
// until the process ends. DecodeBlock decodes one chunk at a time.
#pragma once

#include <stdint.h>

// Largest number of plain bytes one chunk decodes to.
constexpr uint32_t kChunkMaxPlain = 32768;

// Obtains every codec table (zero-filled, through LocalAlloc) and builds the
// stored-byte map. Returns 0, or 6 when any table cannot be obtained; then no
// table is held. The stub calls it once; a second call releases the tables of
// the first before it obtains new ones.
int InitCodec();

// Decodes one chunk of `length` (1..32768) bytes at `source` into
// `destination`, which has room for 32768 bytes. `stored` nonzero selects the
// stored branch. Returns 0 and sets *outLength, or 1 when a coded chunk does
// not decode (then *outLength is not written).
//
// Whatever the input, it reads nothing outside source[0, length) and writes
// nothing but the bytes it appends, all within destination[0, 32768). It also
// returns 1, touching nothing, when `length` lies outside 1..32768 or when
// InitCodec has not succeeded.
int DecodeBlock(const uint8_t* source, uint8_t* destination, uint32_t length, uint16_t* outLength,
                uint16_t stored);
