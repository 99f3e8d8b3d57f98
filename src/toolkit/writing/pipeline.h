// SPDX-License-Identifier: BSD-2-Clause
// The writer's data pipeline: every file's data read in order, coded on
// threads through a bounded window of chunks, sealed and written to the
// sink in order; each file's record and check go to the file table's room
// once its data is out.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string.h>

#include <optional>
#include <vector>

#include "format/extension.h"
#include "format/format.h"
#include "toolkit/archive_keys.h"
#include "toolkit/writer.h"
#include "toolkit/writing/folder_table.h"
#include "toolkit/writing/name_pool.h"
#include "toolkit/writing/packing.h"

namespace writing {

// The files of a description, one by one.
class EntryList : public FileList {
 public:
  explicit EntryList(const std::vector<FileEntry>& files) : files_(files) {}
  size_t size() const override { return files_.size(); }
  void Rewind() override { next_ = 0; }
  const FileEntry& Next() override { return files_.at(next_++); }

 private:
  const std::vector<FileEntry>& files_;
  size_t next_ = 0;
};

// Where the files' records go as their data is written: each record, its
// dataOffset counted from the first byte of file data, into the end of the
// file table's room, where it waits until the table is coded; and the
// CRC-32 of each file's data into the extension's data checks, and its
// authentication tag into tag 6. They go out in batches.
class RecordSpool {
 public:
  // `checksAt` 0: no data checks; `tagsAt` 0: no file tags (else where the
  // first file's tag goes).
  RecordSpool(ArchiveSink& sink, uint64_t recordsAt, uint64_t checksAt, uint64_t tagsAt = 0)
      : sink_(sink), recordsAt_(recordsAt), checksAt_(checksAt), tagsAt_(tagsAt) {}

  void Add(const FileRecord& record, uint32_t crc, const uint8_t tag[kAuthTagSize]) {
    if (records_.empty()) {
      records_.resize(kBatch * kFileRecordSize);
      checks_.resize(kBatch * kDataCheckSize);
      if (tagsAt_ != 0) tags_.resize(kBatch * kAuthTagSize);
    }
    StoreFileRecord(records_.data() + held_ * kFileRecordSize, record);
    StoreU32(checks_.data() + held_ * kDataCheckSize, crc);
    if (tagsAt_ != 0) memcpy(tags_.data() + held_ * kAuthTagSize, tag, kAuthTagSize);
    if (++held_ == kBatch) Flush();
  }

  void Flush() {
    if (held_ == 0) return;
    sink_.WriteAt(recordsAt_ + written_ * kFileRecordSize, records_.data(),
                  held_ * kFileRecordSize);
    if (checksAt_ != 0) {
      sink_.WriteAt(checksAt_ + written_ * kDataCheckSize, checks_.data(), held_ * kDataCheckSize);
    }
    if (tagsAt_ != 0) {
      sink_.WriteAt(tagsAt_ + written_ * kAuthTagSize, tags_.data(), held_ * kAuthTagSize);
    }
    written_ += held_;
    held_ = 0;
  }

 private:
  static constexpr size_t kBatch = 4096;

  ArchiveSink& sink_;
  uint64_t recordsAt_;
  uint64_t checksAt_;
  uint64_t tagsAt_;
  std::vector<uint8_t> records_;
  std::vector<uint8_t> checks_;
  std::vector<uint8_t> tags_;
  size_t held_ = 0;
  uint64_t written_ = 0;
};

struct FileDataWritten {
  uint64_t size = 0;  // bytes of file data written
  // Where the data of the last file that has data starts, from the first
  // byte of file data.
  std::optional<uint64_t> lastData;
};

// Writes the data of every file of `files` to the sink in order, as it is
// coded (encrypted under `keys`, null without a key), each file's record,
// check and tag to `spool`; `runs`, when given,
// receives where each file's data lies (offsets from the first byte of file
// data).
FileDataWritten WriteFileData(const ArchiveDescription& d, const ArchiveKeys* keys, FileList& files,
                              const NamePoolBuilder& pool, const FolderTable& folders,
                              RunEncoder& encoder, ArchiveSink& sink, RecordSpool& spool,
                              std::vector<RunLayout>* runs);

}  // namespace writing
