// SPDX-License-Identifier: BSD-2-Clause
// Extraction: every file of the catalogue below the current directory.
#pragma once

#include <stdint.h>

#include "format/result.h"

// Extracts every file of the loaded catalogue in table order.
ResultCode ExtractAll();

// The files the last ExtractAll wrote, and those it left as they were (a
// newer file, or one the user chose to keep).
uint32_t FilesExtracted();
uint32_t FilesSkipped();

// Removes the file being written, if any (its handle goes when the process
// ends): called when the run is interrupted, at any moment (inside a signal
// handler, or on a thread of its own on Windows). From then on no temporary
// file is created: the writer waits for the end of the process instead.
void AbandonPendingFile();
