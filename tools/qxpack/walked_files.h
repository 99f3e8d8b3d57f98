// SPDX-License-Identifier: BSD-2-Clause
// The files a walk found, in the order found, for the writer: each as a
// record of a few dozen bytes and its name, back to back in a spool, with
// the folders on disk that hold them in a table of their own. Nothing is
// held per file beyond that, and the spool keeps only so much in memory.
// Each file is opened when the writer comes to it, and read piece by piece.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "host/host.h"
#include "spool.h"
#include "toolkit/writer.h"

namespace qxpack {

class WalkedFiles : public FileList {
 public:
  // `spillFolder`: where the spool's temporary file goes ("" for the
  // current folder); `memory`: the bytes of the list held in memory.
  WalkedFiles(const std::string& spillFolder, size_t memory);

  // A file of the archive, and where it lies on disk: its name in
  // `diskFolder` (a path that ends in '/', or "" for the current folder).
  // `noFollow`: found inside a folder while links are not followed.
  // `id`: the file's identity as listed, checked again when it is opened.
  void Add(const FileEntry& f, const std::string& diskFolder, bool noFollow,
           const host::FileId& id);

  size_t size() const override { return count_; }
  void Rewind() override { spool_.Rewind(); }
  const FileEntry& Next() override;

 private:
  // 28 bytes; a name on disk has at most 255 (NAME_MAX).
  struct Record {
    int32_t folder;
    uint32_t diskFolder;
    uint32_t writeTime;
    uint32_t accessTime;
    uint32_t createTime;
    uint16_t attributes;
    uint16_t mode;
    uint16_t nameSize;
    bool noFollow;
    host::FileId id;
  };

  Spool spool_;
  size_t count_ = 0;
  std::vector<std::string> diskFolders_;
  FileEntry current_;  // the file Next gave last
  std::string path_;   // its path on disk
  bool noFollow_ = false;
  host::FileId id_;
};

}  // namespace qxpack
