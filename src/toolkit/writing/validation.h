// SPDX-License-Identifier: BSD-2-Clause
// The checks of an archive description that need nothing of the archive
// being written: names, options, a file's data form.
#pragma once

#include <string>

#include "format/name_rule.h"
#include "toolkit/writer.h"

namespace writing {

// A name is one path component that stays below the output root wherever
// the stub writes it: no separator of either kind (checked byte by byte, so
// a double-byte character whose second byte is a separator code is refused
// too), and nothing the stub's name rule refuses. A zero byte would end the
// stored name early. `what`: "file" or "folder", for the message.
void CheckName(const std::string& name, const char* what, NameRules rules);

// The options of the description: sizes and limits, the writer's name, the
// key and the password.
void CheckOptions(const ArchiveDescription& d);

// The form a file's data takes: its own, else the archive's; its method
// bits, when given, decide (and must agree with its own form).
DataForm FormOf(const ArchiveDescription& d, const FileEntry& f);

}  // namespace writing
