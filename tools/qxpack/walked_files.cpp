// SPDX-License-Identifier: BSD-2-Clause
#include "walked_files.h"

#include <memory>

#include "failure.h"
#include "format/format.h"
#include "input_files.h"

namespace qxpack {
namespace {

// An input file, read piece by piece as it is packed. One that grows is
// packed as far as it reaches when its end is read; one that shrinks no
// longer holds what was packed of it, and ends the command.
class InputReader : public FileReader {
 public:
  // `noFollow`: found inside a folder while links are not followed.
  InputReader(const std::string& path, bool noFollow, const host::FileId& listed) : path_(path) {
    file_ = OpenRegularFile(path, true, noFollow, &opened_, &listed);
  }
  InputReader(const InputReader&) = delete;
  InputReader& operator=(const InputReader&) = delete;

  size_t Read(uint8_t* buffer, size_t size) override {
    const size_t n = ReadSome(file_, buffer, size, path_);
    read_ += n;
    if (read_ > kMaxSeekPosition) {
      Fail(kExitRefused, path_ + " has grown beyond " + std::to_string(kMaxSeekPosition) +
                             " bytes; a file in an archive must stay below 2 GiB");
    }
    if (n == 0 && read_ < opened_) {
      Fail(kExitSystemError, path_ + " shrank from " + std::to_string(opened_) + " to " +
                                 std::to_string(read_) +
                                 " bytes while it was packed; pack it again once it is left alone");
    }
    return n;
  }

 private:
  std::string path_;
  host::File file_;
  uint64_t opened_ = 0;  // its size when opened
  uint64_t read_ = 0;
};

}  // namespace

WalkedFiles::WalkedFiles(const std::string& spillFolder, size_t memory)
    : spool_(spillFolder, memory) {
  current_.open = [this]() { return std::make_unique<InputReader>(path_, noFollow_, id_); };
}

void WalkedFiles::Add(const FileEntry& f, const std::string& diskFolder, bool noFollow,
                      const host::FileId& id) {
  if (diskFolders_.empty() || diskFolders_.back() != diskFolder) {
    diskFolders_.push_back(diskFolder);
  }
  Record r{};
  r.folder = f.folder;
  r.diskFolder = static_cast<uint32_t>(diskFolders_.size() - 1);
  r.writeTime = f.writeTime;
  r.accessTime = f.accessTime;
  r.createTime = f.createTime;
  r.attributes = f.attributes;
  r.mode = f.mode;
  r.nameSize = static_cast<uint16_t>(f.name.size());
  r.noFollow = noFollow;
  r.id = id;
  spool_.Write(&r, sizeof r);
  spool_.Write(f.name.data(), f.name.size());
  ++count_;
}

const FileEntry& WalkedFiles::Next() {
  Record r;
  spool_.Read(&r, sizeof r);
  current_.name.resize(r.nameSize);
  spool_.Read(current_.name.data(), r.nameSize);
  current_.folder = r.folder;
  current_.writeTime = r.writeTime;
  current_.accessTime = r.accessTime;
  current_.createTime = r.createTime;
  current_.attributes = r.attributes;
  current_.mode = r.mode;
  path_ = diskFolders_.at(r.diskFolder) + current_.name;
  noFollow_ = r.noFollow;
  id_ = r.id;
  return current_;
}

}  // namespace qxpack
