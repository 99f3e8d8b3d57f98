// SPDX-License-Identifier: BSD-2-Clause
// Chunk framing: the fixed buffers every reader shares, and the readers of
// unencrypted runs (read from the archive file) and of decrypted runs (from memory).
//
// Every reader checks what it is given against what the archive can hold:
// a read that returns fewer bytes than a count, word, chunk or ciphertext
// needs means the archive ends early (3), and a chunk never decodes past
// the end of the structure it belongs to (3).
#pragma once

#include <stdint.h>

#include "format/chunk_run.h"
#include "format/format.h"
#include "format/result.h"

constexpr uint32_t kWindowSize = 65536;

// The fixed buffers, allocated with the process and reused by every reader.
uint8_t* ChunkBuffer();      // 32768: one chunk's data as read (unencrypted runs)
uint8_t* OutputScratch();    // 32768: one chunk's decoded bytes
uint8_t* CipherBuffer();     // 65536: ciphertext as read
uint8_t* DecryptedWindow();  // 65536: decrypted runs, parsed in memory

// Obtains the stub's codec model (through LocalAlloc), kept until the
// process ends. Returns 0, or 6 when it cannot be obtained; then none is held.
// A second call releases the model of the first before it obtains a new one.
ResultCode InitCodec();

// Decodes one chunk's data with the stub's model into `destination` (room for
// kChunkMaxSize bytes): DecodeBlock's result, 1 also before InitCodec.
int DecodeChunk(const uint8_t* data, const ChunkWord& word, uint8_t* destination,
                uint16_t* decoded);

// Reads exactly `size` bytes from the archive file: 100 when the read
// fails, 3 when the file ends first.
ResultCode ReadArchiveBytes(void* destination, uint32_t size);
ResultCode ReadArchiveU16(uint16_t* value);
ResultCode ReadArchiveU32(uint32_t* value);

// The bytes of the own file behind the current position: what the rest of
// the archive can at most hold. 100 when the position cannot be read.
ResultCode ArchiveBytesLeft(uint32_t* left);

// Reads the rest of an unencrypted run from the archive file, chunk by
// chunk, decoding into `destination` (room for the run's decoded size): 3
// where the run breaks a rule of its own (chunk_run.h), where the file ends
// first or a chunk does not decode, 100 where a read fails.
ResultCode ReadRun(ChunkRun* run, uint8_t* destination);

// Parses the rest of a decrypted run held whole at `bytes[0, size)`,
// decoding into `destination`; the same results, where the bytes end first
// as where the file does.
ResultCode ParseRun(ChunkRun* run, const uint8_t* bytes, uint32_t size, uint8_t* destination);
