// SPDX-License-Identifier: BSD-2-Clause
// File data streams: the data of the catalogue's files, read from the
// archive in table order and decoded ahead of the files being written.
//
// The main thread reads the archive (and decrypts it) into a ring of jobs,
// each one chunk, or up to 32768 bytes of unchunked data; worker threads
// decode the chunks while the main thread writes the files before them, in
// order, and decodes the jobs no worker has taken while it waits. Reading
// runs ahead across files (most files are smaller than a chunk), at most as
// many jobs as the ring holds. Chunks are independent: each coded chunk
// starts its model afresh and no chunk spans two files.
//
// What the stub shows and does stays what one thread would do: a problem in
// a file's data (a read that fails, data that ends early or does not decode,
// a data check that fails) travels with the job where it was found and is
// reported when the file is written, at the point where it would be met
// reading the file alone; the data of a file that is not written is dropped
// unread where it was not read yet, and is never reported on.
//
// The archive layer reads the data (archive/chunk_source.h); this module
// schedules the decoding and writes. The workers start with the first chunk
// there is to decode, never before. With one processor, or when no worker
// thread can be started, the main thread decodes each job itself, one at a
// time.
#pragma once

#include <stdint.h>

#include "format/format.h"
#include "format/result.h"
#include "platform/platform.h"

// Before the first file: begins reading at the first file of the loaded
// catalogue, dropping whatever an earlier extraction left unfinished. The
// worker threads start with the first chunk to decode and stay for the
// process.
void StartStreams();

// What the star bar of `file` counts: the framed bytes of a chunked file,
// the bytes of any other (0 when it has no data).
uint32_t ProgressTotal(const FileRecord& file);

// Writes the data of file `index` (its packed size is not 0) to `output`,
// drawing the star bar, and takes the file's data check after its last
// byte; with a null `output` the data is read, decoded and checked alone.
// Returns 0, 3 (broken data or check) or 100 (a read or write failed).
// Every earlier file must have been written or dropped.
ResultCode WriteFileData(HANDLE output, uint32_t index);

// File `index` is not written: its data is dropped, and not read when
// reading has not reached it yet.
void DropFileData(uint32_t index);

// Before the process ends: waits until every worker started runs (a second
// at most each), so that no thread is still starting when it ends.
void SettleWorkers();
