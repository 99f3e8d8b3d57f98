// SPDX-License-Identifier: BSD-2-Clause
// Where the archive lies in the stub's own file, and its header.
//
// Process-wide state: the own file's handle, the archive's offset in it, the
// header (zero-filled until read) and the key-check block.
#pragma once

#include <stdint.h>

#include "format/format.h"
#include "format/result.h"
#include "platform/platform.h"

// Opens the stub's own file for reading; false when that fails. Until then
// ArchiveFile() is null.
bool OpenArchiveFile(const char* name);
void CloseArchiveFile();
HANDLE ArchiveFile();

uint32_t ArchiveBase();
// The length of the own file, known once LocateArchive has read the trailer;
// in a signed program, up to its certificate table.
uint32_t ArchiveFileSize();
const ArchiveHeader& CurrentArchiveHeader();
const uint8_t* KeyCheckBlock();
bool ArchiveKeyEncrypted();

// Reads the trailer (the file's last 4 bytes, or in a signed program the 4
// before its certificate table) and moves to the archive's start.
ResultCode LocateArchive();
// Reads and checks the header (magic, then version) and, in a key-encrypted
// archive, the key-check block.
ResultCode ReadArchiveHeader();
// Moves to the catalogue at the end of the header region, from wherever the
// file stands.
ResultCode SkipToCatalogue();

// Tests: forget the archive state (and adopt `file` as the own file).
void ResetArchiveState(HANDLE file);
