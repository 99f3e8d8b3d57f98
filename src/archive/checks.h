// SPDX-License-Identifier: BSD-2-Clause
// The header extension as the stub reads it: the catalogue check, taken
// before anything is asked or written; the data check of each file, taken
// as its stream reads it; and each file's Unix mode.
//
// Process-wide state, held from ReadHeaderExtension until FreeCatalogue.
// Without an extension every check passes and no file has a mode.
#pragma once

#include <stdint.h>

#include "format/extension.h"
#include "format/result.h"

// Right after the header (and key-check block) were read, with the file
// positioned behind them: reads the extension when the header region holds
// one and checks the catalogue against tag 1. Returns 0 (also for an
// archive without an extension), 3 for a malformed extension, a catalogue
// that does not match or ends early, or 100. Leaves the file position
// anywhere: the loader then seeks to the catalogue.
ResultCode ReadHeaderExtension();

// Once the file table is loaded: 3 when tag 2 or tag 3 does not hold one
// entry per file record, or tag 7 one per folder record.
ResultCode CheckExtensionFits(uint32_t fileCount);

// True when the archive carries a data check for each file (tag 2).
bool HasDataChecks();

// The data check of one file: StartDataCheck before its first byte is read,
// UpdateDataCheck over every byte read from the archive for it, then
// FinishDataCheck, which gives 3 when tag 2 holds another CRC for file
// `index` or its authentication tag does not match (0 when the archive has
// neither).
void StartDataCheck();
void UpdateDataCheck(const uint8_t* data, uint32_t size);
ResultCode FinishDataCheck(uint32_t index);

// Tag 3: the permission bits of file `index`; false when the archive has
// none.
bool UnixModeOf(uint32_t index, uint16_t* mode);

// Tag 7: what was recorded of folder record `index`'s last-write time and
// mode (nothing when the archive has no tag 7), and whether it has one.
FolderMark FolderMarkOf(uint32_t index);
bool HasFolderMarks();

// The extension as parsed (no records without one) and its body.
const HeaderExtension& CurrentExtension();
const uint8_t* ExtensionBody();

// Reads `length` bytes as stored from the file position on, a window at a
// time, handing each piece to `take` (null: the bytes are stepped over): 0,
// 3 when the file ends first, or 100.
ResultCode ReadStoredBytes(uint32_t length, void (*take)(const uint8_t*, uint32_t, void*),
                           void* context);

// Releases the extension (FreeCatalogue calls it) and forgets it.
void FreeHeaderExtension();
