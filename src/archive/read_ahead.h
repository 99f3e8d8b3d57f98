// SPDX-License-Identifier: BSD-2-Clause
// The read-ahead: the one reader of the stub's own file. Every reader of
// the archive (trailer and header, header extension, catalogue loader,
// chunk source) asks it for at least n bytes at the reading position, gets
// a pointer to them in its buffer, and says how many it consumed; no other
// module keeps a buffer over the file or moves its position.
//
// The bytes handed out are the bytes as stored: framing, ciphertext and
// padding alike. A consumer that must see every byte it takes (a check over
// the data as stored) sets a tap, through which each consumed byte passes
// once, in file order.
//
// Process-wide state (ReadAheadState, read_ahead.cpp): the file's handle,
// one buffer of kReadAheadSize bytes and the file position of its first
// byte. Begun by OpenArchiveFile or BeginReadAhead. Main thread only.
#pragma once

#include <stdint.h>

#include "format/result.h"
#include "platform/platform.h"

constexpr uint32_t kReadAheadSize = 65536;

// Opens the stub's own file for reading and begins reading it; false when
// that fails (nothing is then open).
bool OpenArchiveFile(const char* name);
void CloseArchiveFile();

// Forgets whatever is held (and the tap) and adopts `file`, standing at its
// start, as the archive file (tests hand in a file of their own).
void BeginReadAhead(HANDLE file);

// Positions reading at `offset` of the file: 3 when the system refuses it
// (positions from 2 GiB on). Within the bytes held, no read follows.
ResultCode SeekArchive(uint32_t offset);
// Positions reading `back` bytes before the file's end and sets *at to that
// position: 100 when the file is shorter or its end cannot be found.
ResultCode SeekArchiveEnd(uint32_t back, uint32_t* at);
// The reading position: where the next byte is taken.
uint32_t ArchivePosition();

// Asks for at least `size` bytes (at most kReadAheadSize) at the reading
// position: sets *bytes to them and *held to the count held from there on,
// at least `size`, or fewer when the file ends first (then all it has
// left). Returns 0, or 100 when a read fails. Nothing is consumed.
ResultCode ReadAhead(uint32_t size, const uint8_t** bytes, uint32_t* held);
// Consumes `size` of the bytes held (no more than ReadAhead reported),
// passing them through the tap.
void ConsumeArchive(uint32_t size);

// Reads and consumes exactly `size` bytes (any count): 100 when a read
// fails, 3 when the file ends first. A large read with nothing held goes
// straight to `destination`.
ResultCode ReadArchiveBytes(void* destination, uint32_t size);

// Sets the tap that every byte consumed from now on passes through (null:
// none).
typedef void (*ArchiveTap)(const uint8_t* bytes, uint32_t size);
void TapArchive(ArchiveTap tap);
