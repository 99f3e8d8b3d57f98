// SPDX-License-Identifier: BSD-2-Clause
// Where the archive lies in the stub's own file, and its header.
//
// Process-wide state (HeaderState, header.cpp): the archive's offset in the
// own file, the header and the key-check block, zero-filled until read;
// LocateArchive begins reading an archive (and sets its offset and size). The own file is read
// through the read-ahead (archive/read_ahead.h), which opens it.
#pragma once

#include <stdint.h>

#include "archive/read_ahead.h"
#include "format/format.h"
#include "format/result.h"

uint32_t ArchiveBase();
// The length of the own file, known once LocateArchive has read the trailer;
// in a signed program, up to its certificate table.
uint32_t ArchiveFileSize();
const ArchiveHeader& CurrentArchiveHeader();
const uint8_t* KeyCheckBlock();
bool ArchiveKeyEncrypted();

// Reads the trailer (the file's last 4 bytes,
// or in a signed program the 4 before its certificate table) and moves to
// the archive's start.
ResultCode LocateArchive();
// Reads and checks the header (magic, then version) and, in a key-encrypted
// archive, the key-check block.
ResultCode ReadArchiveHeader();
// Moves to the catalogue at the end of the header region, from wherever the
// file stands.
ResultCode SkipToCatalogue();
