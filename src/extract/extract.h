// SPDX-License-Identifier: BSD-2-Clause
// Extraction: every file of the catalogue below the current directory.
#pragma once

#include <stdint.h>

#include "format/result.h"

// What becomes of an existing file that is not newer than the archive's:
// asked about (Yes/No/All), overwritten, or kept.
enum class Overwrite : uint8_t { kAsk, kAll, kNone };

struct ExtractSettings {
  Overwrite overwrite;
  bool quiet;  // no listing lines and no stars (a file asked about is named)
};

// Extracts every file of the loaded catalogue in table order.
ResultCode ExtractAll(const ExtractSettings& settings = ExtractSettings{Overwrite::kAsk, false});

// Lists every file of the loaded catalogue (size, last write time in UTC,
// the path as it would be written below `root`, or the current folder when
// it is null; no lines when `quiet`), then the totals. Reads no file data
// and creates nothing. Returns 0, or 3 or 100 for a path that breaks the
// rules as extraction would.
ResultCode ListAll(const char* root, bool quiet);

// Reads, decrypts and decodes every file's data, taking its data check where
// the archive has them, and writes nothing: each file listed as ListAll
// lists its path (unless `quiet`) with its bar of stars, each damaged file
// named, then what was tested and how. A damaged file does not stop the
// test. Returns 0, 3 when any file is damaged, or 100.
ResultCode TestAll(const char* root, bool quiet);

// The files the last ExtractAll wrote, and those it left as they were (a
// newer file, or one the user chose to keep).
uint32_t FilesExtracted();
uint32_t FilesSkipped();

// Removes the file being written, if any (its handle goes when the process
// ends): called when the run is interrupted, at any moment (inside a signal
// handler, or on a thread of its own on Windows). From then on no temporary
// file is created: the writer waits for the end of the process instead.
void AbandonPendingFile();
