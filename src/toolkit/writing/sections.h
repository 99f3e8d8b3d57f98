// SPDX-License-Identifier: BSD-2-Clause
// The sections of an archive before its file table, each appended in turn
// with what the layout records of it: the header region (the fixed header,
// the key-check block, the header extension with its checks still zero),
// then the catalogue's name pool, password block and folder table.
#pragma once

#include <stdint.h>

#include "toolkit/archive_keys.h"
#include "toolkit/writer.h"
#include "toolkit/writing/folder_table.h"
#include "toolkit/writing/name_pool.h"
#include "toolkit/writing/packing.h"
#include "toolkit/writing/sink.h"

namespace writing {

// The fixed header, the key-check block with a key, the extension (tags 1 to
// 4 and 7, the checks zero until they are known) and the extra header bytes.
// `files` gives the modes, `folders` the folders' times and modes.
// With the key derivation, tags 5 and 6 follow (the tags zero until they are
// known). `keys` are the archive's keys (null without a key).
void AppendHeaderRegion(const ArchiveDescription& d, const ArchiveKeys* keys, FileList& files,
                        const FolderTable& folders, Appender& out, ArchiveLayout& layout);

// The name pool: one run per entry, each encrypted on its own in a keyed
// archive.
void AppendNamePool(const ArchiveKeys* keys, const NamePoolBuilder& pool, RunEncoder& encoder,
                    Appender& out, ArchiveLayout& layout);

// The password block, with a password: one chunk, never encrypted.
void AppendPasswordBlock(const ArchiveDescription& d, RunEncoder& encoder, Appender& out,
                         ArchiveLayout& layout);

// The folder table: its count, and its records as one run.
void AppendFolderTable(const FolderTable& folders, RunEncoder& encoder, Appender& out,
                       ArchiveLayout& layout);

}  // namespace writing
