// SPDX-License-Identifier: BSD-2-Clause
#include "walked_files.h"

#include <memory>
#include <utility>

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
  // `file`: opened already (invalid when that failed); `listed`: the
  // identity it was listed with.
  InputReader(host::File file, const std::string& path, const host::FileId& listed) : path_(path) {
    // Fills opened_, which Read compares with what it has read.
    file_ = TakeRegularFile(std::move(file), path, &opened_, &listed);
  }
  InputReader(const InputReader&) = delete;
  InputReader& operator=(const InputReader&) = delete;

  size_t Read(uint8_t* buffer, size_t size) override {
    const size_t n = ReadSome(file_, buffer, size, path_);
    read_ += n;
    // Checked after counting, so the read that carries the file past the limit is the one that
    // fails.
    if (read_ > kMaxSeekPosition) {
      Fail(kExitRefused, path_ + " has grown beyond " + std::to_string(kMaxSeekPosition) +
                             " bytes; a file in an archive must stay below 2 GiB");
    }
    // A read of 0 bytes is the end; a shrink is noticed only there.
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
  // Reads diskFolder_, path_ and id_, which Next sets, so it opens the file of the last Next call
  // and must come after it.
  current_.open = [this]() {
    const DiskFolder& folder = diskFolders_[diskFolder_];
    // Opens with kFollowAll by the full path. Otherwise way_ follows links only in the first
    // `followed` bytes and opens each folder below them without following.
    host::File file = folder.followed == kFollowAll ? host::OpenRead(path_, true)
                                                    : way_.Open(folder, current_.name, path_);
    return std::make_unique<InputReader>(std::move(file), path_, id_);
  };
}

host::File WalkedFiles::Way::Open(const DiskFolder& folder, const std::string& name,
                                  const std::string& path) {
  const std::string root = folder.path.substr(0, folder.followed);
  // The opened chain is kept between calls; the root is reopened only when nothing is open yet or
  // the followed prefix changed.
  if (folders_.empty() || root != root_) {
    folders_.clear();
    names_.clear();
    host::Folder top;
    if (!host::OpenRoot(root.empty() ? "." : root, &top)) FailSystem("cannot open", path);
    root_ = root;
    folders_.push_back(std::move(top));
  }
  std::vector<std::string> names;
  std::string part;
  // Splits the rest at separators, skipping empty components such as those from doubled slashes.
  for (size_t i = folder.followed; i < folder.path.size(); ++i) {
    if (!host::IsSeparator(folder.path[i])) {
      part += folder.path[i];
    } else if (!part.empty()) {
      names.push_back(std::move(part));
      part.clear();
    }
  }
  if (!part.empty()) names.push_back(std::move(part));
  // Reuses the folders shared with the previous file. For example, after a/b/c, the folder a/b/d
  // keeps 2 names and 3 handles (root, a, b), and only d is opened.
  size_t same = 0;
  while (same < names.size() && same < names_.size() && names[same] == names_[same]) ++same;
  folders_.resize(same + 1);
  names_.resize(same);
  for (size_t i = same; i < names.size(); ++i) {
    host::Folder child;
    switch (host::OpenChild(folders_.back(), names[i], false, &child)) {
      case host::FolderResult::kOpened:
        break;
      // A link or non-folder where the walk found a folder means the tree changed since it was
      // listed.
      case host::FolderResult::kLink:
      case host::FolderResult::kNotAFolder:
        FailReplaced(path);
      default:
        FailSystem("cannot open", path);
    }
    folders_.push_back(std::move(child));
    names_.push_back(std::move(names[i]));
  }
  return host::OpenReadIn(folders_.back(), name, true);
}

void WalkedFiles::Add(const FileEntry& f, const std::string& diskFolder, size_t followed,
                      const host::FileId& id) {
  // Consecutive files of one folder share a DiskFolder entry. A folder met again after another
  // gets a new entry.
  if (diskFolders_.empty() || diskFolders_.back().path != diskFolder ||
      diskFolders_.back().followed != followed) {
    diskFolders_.push_back(DiskFolder{diskFolder, followed});
  }
  // Zero-initialised, so the padding written to the spool holds no stray bytes.
  Record r{};
  r.folder = f.folder;
  r.diskFolder = static_cast<uint32_t>(diskFolders_.size() - 1);
  r.writeTime = f.writeTime;
  r.accessTime = f.accessTime;
  r.createTime = f.createTime;
  r.attributes = f.attributes;
  r.mode = f.mode;
  r.nameSize = static_cast<uint16_t>(f.name.size());
  r.id = id;
  spool_.Write(&r, sizeof r);
  // The name's bytes follow their record; Next reads them back by nameSize.
  spool_.Write(f.name.data(), f.name.size());
  ++count_;
}

// Reads records in the order Add wrote them. The reference returned is current_, which the next
// call overwrites.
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
  diskFolder_ = r.diskFolder;
  // The disk folder ends in its separator, because Walker passes the file's path minus its name,
  // so the name is simply appended.
  path_ = diskFolders_.at(diskFolder_).path + current_.name;
  id_ = r.id;
  return current_;
}

}  // namespace qxpack
