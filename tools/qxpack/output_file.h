// SPDX-License-Identifier: BSD-2-Clause
// The self-extracting file qxpack create writes: the stub, the archive as
// it is coded, and the trailer, put in place of the output only when whole.
#pragma once

#include <string>

#include "stubs.h"
#include "toolkit/writer.h"

namespace qxpack {

// Fails unless -o may replace what `output` names: nothing yet, or a regular
// file (a symbolic link itself, not what it points to) that is neither the
// stub being packed nor a stub qxpack finds by itself.
void CheckOutputReplaceable(const std::string& output, const Stub& stub);

// Writes the stub, the archive as its data is coded, padding for signing
// when the stub is for Windows, and the trailer to a new file beside
// `output`, and puts it in place of `output` only when it is whole: a
// failure leaves any earlier file of that name as it was. The file is
// executable as far as the umask allows.
ArchiveLayout WriteSelfExtractor(const std::string& output, const Stub& stub,
                                 const ArchiveDescription& d);

}  // namespace qxpack
