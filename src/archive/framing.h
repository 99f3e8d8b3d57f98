// SPDX-License-Identifier: BSD-2-Clause
// Chunk framing: the fixed buffers the catalogue loader and the chunk source
// share, and the readers of unencrypted runs (read through the read-ahead)
// and of decrypted runs (from memory).
//
// Every reader checks what it is given against what the archive can hold:
// a read that returns fewer bytes than a count, word, chunk or ciphertext
// needs means the archive ends early (3), and a chunk never decodes past
// the end of the structure it belongs to (3).
#pragma once

#include <stdint.h>

#include "archive/decoding.h"
#include "archive/read_ahead.h"
#include "format/chunk_run.h"
#include "format/format.h"
#include "format/result.h"

constexpr uint32_t kWindowSize = 65536;

// The fixed buffers (FramingState, framing.cpp), allocated with the process
// and reused by every reader. None holds bytes of the file as stored: those
// stay in the read-ahead's buffer.
uint8_t* ChunkBuffer();      // 32768: the password block, then the password typed
uint8_t* OutputScratch();    // 32768: one chunk's decoded bytes
uint8_t* DecryptedWindow();  // 65536: decrypted runs, parsed in memory

// Reads exactly 2 or 4 bytes through the read-ahead, as ReadArchiveBytes.
ResultCode ReadArchiveU16(uint16_t* value);
ResultCode ReadArchiveU32(uint32_t* value);

// The bytes of the own file behind the current position: what the rest of
// the archive can at most hold. Always 0.
ResultCode ArchiveBytesLeft(uint32_t* left);

// Reads the rest of an unencrypted run through the read-ahead, chunk by
// chunk, decoding each where it lies in the read-ahead's buffer into `destination` (room for the
// run's decoded size): 3 where the run breaks a rule of its own (chunk_run.h), where the file ends
// first or a chunk does not decode, 100 where a read fails.
ResultCode ReadRun(ChunkRun* run, uint8_t* destination);

// Parses the rest of a decrypted run held whole at `bytes[0, size)`,
// decoding into `destination`; the same results, where the bytes end first
// as where the file does.
ResultCode ParseRun(ChunkRun* run, const uint8_t* bytes, uint32_t size, uint8_t* destination);
