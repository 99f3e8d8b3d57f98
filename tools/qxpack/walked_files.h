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
  // `followed`: the length of the part of `diskFolder` in which links are
  // followed (the folder the user named); each folder after it and the file
  // itself are opened one inside the other, never through a link.
  // kFollowAll: links are followed all the way (a file the user named, or
  // any file while links are followed).
  // `id`: the file's identity as listed, checked again when it is opened.
  static constexpr size_t kFollowAll = static_cast<size_t>(-1);
  void Add(const FileEntry& f, const std::string& diskFolder, size_t followed,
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
    host::FileId id;
  };
  struct DiskFolder {
    std::string path;
    size_t followed;
  };

  // The folders on the way to the file being opened, held open from the
  // folder the user named down to the file's own: the files of one folder
  // come one after the other, and the next folder's way mostly starts
  // alike, so only what differs is opened again.
  class Way {
   public:
    // The file `name` in `folder`, opened to read; fails (Failure) as
    // OpenRegularFile does, and refuses a link on the way.
    host::File Open(const DiskFolder& folder, const std::string& name, const std::string& path);

   private:
    std::string root_;
    std::vector<std::string> names_;     // below the root
    std::vector<host::Folder> folders_;  // the root, then one per name
  };

  Spool spool_;
  size_t count_ = 0;
  std::vector<DiskFolder> diskFolders_;
  Way way_;
  FileEntry current_;      // the file Next gave last
  std::string path_;       // its path on disk
  size_t diskFolder_ = 0;  // and its folder in diskFolders_
  host::FileId id_;
};

}  // namespace qxpack
