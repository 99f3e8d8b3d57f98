// SPDX-License-Identifier: BSD-2-Clause
// The catalogue: name pool, password block, folder table and file table,
// loaded once and read-only afterwards.
#pragma once

#include <stdint.h>

#include "format/format.h"
#include "format/result.h"

// Loads the whole catalogue: locates the archive, obtains the codec tables,
// checks the header, reads the header extension and checks the catalogue
// against it, asks for the key and the password where the archive demands
// them, and reads every table.
ResultCode LoadCatalogue();

// Releases every table that was allocated (a failed load leaves some null),
// and the header extension.
void FreeCatalogue();

uint32_t PoolCount();
uint32_t FolderCount();
uint32_t FileCount();
FolderRecord FolderAt(uint32_t index);
FileRecord FileAt(uint32_t index);

// The text that `ref` names, or null when it lies outside the pool or has no
// terminating zero inside its entry.
const char* ResolveName(uint32_t ref);
