// SPDX-License-Identifier: BSD-2-Clause
// Makes the header extension's checks match an archive again after it was
// mutated, so that the mutated archive gets past the catalogue check into
// the loader, the extraction and the data checks instead of ending at the
// first CRC. Rewrites only the CRC fields of tag 1 (catalogue) and tag 2
// (each file's data, for the file records the structure walk could read);
// the catalogue length and everything else stay as they are.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace qxfuzz {

// Does nothing to an archive without an extension, or with one that does
// not parse.
void RefreshChecks(uint8_t* archive, size_t size);

}  // namespace qxfuzz
