// SPDX-License-Identifier: BSD-2-Clause
// The file table, written last: the files' records wait in room kept for the
// largest table there can be in front of the file data, and the table, whose
// coded size depends on the data positions it holds, is coded into its place
// once the data is out.
#pragma once

#include <stdint.h>

#include "toolkit/writer.h"
#include "toolkit/writing/name_pool.h"
#include "toolkit/writing/packing.h"
#include "toolkit/writing/pipeline.h"
#include "toolkit/writing/sink.h"

namespace writing {

struct FileTableRoom {
  uint64_t tableStart;  // the run's first byte, behind fileCount and framedTotal
  uint64_t end;         // behind the room: where the file data starts until it moves up
  uint64_t recordsAt;   // where the records wait, at the end of the room
};

// Appends zero bytes for the file table's header and the largest run that
// `count` records can code to, from `tableOffset` (the fileCount word, at the
// archive's end) on.
FileTableRoom KeepFileTableRoom(Appender& out, uint64_t tableOffset, uint64_t count,
                                uint32_t chunkSize);

// Codes the file table from the `count` records in `room`, for file data as
// close behind it as the table allows; writes its header and run, zeros the
// room left, moves the data up to it, and records in `layout` where the
// table, the data and the archive's end lie (with `perFile`, each record as
// written). `catalogueCrc`: the CRC-32 of the catalogue before the table.
// Returns that CRC continued over the table.
uint32_t PlaceFileTable(ArchiveSink& sink, RunEncoder& encoder, const NamePoolBuilder& pool,
                        const FileTableRoom& room, uint64_t count, const FileDataWritten& data,
                        uint32_t catalogueCrc, bool perFile, ArchiveLayout& layout);

}  // namespace writing
