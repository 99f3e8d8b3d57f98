// SPDX-License-Identifier: BSD-2-Clause
// qxpack extract: the stub's extraction on any system, without a prompt
// unless asked for one.
//
// Rules as in the stub: files in table order; a file whose copy on disk is
// newer (whole seconds) is left alone; any other existing file is
// overwritten, skipped or asked about (--overwrite); the three times and the
// attributes are restored (on Linux the read-only attribute, on Windows the
// creation time too), and the Unix mode where the archive records one;
// with the folder-tree bits every folder is created first; after the last
// file the folders get their times and modes. Beyond the stub: nothing below the
// output folder is written through a symbolic link, and a file is written beside its final name and
// put in place only when whole, so a broken archive never costs an existing file.
#include <stdio.h>

#include <filesystem>
#include <memory>
#include <span>
#include <unordered_map>

#include "archive_file.h"
#include "command_line.h"
#include "commands.h"
#include "failure.h"
#include "format/format.h"
#include "host/host.h"
#include "progress.h"
#include "toolkit/reader.h"

namespace qxpack {
namespace {

enum class Overwrite { kAsk, kAll, kNone };

constexpr int64_t kLastSignedSecond = 0x7FFFFFFF;

// A catalogue time as the stub reads it: a signed 32-bit count.
int64_t Seconds(uint32_t archiveTime) {
  return static_cast<int32_t>(archiveTime);
}

class Extractor {
 public:
  Extractor(const ArchiveReader& reader, const std::string& root, Overwrite overwrite, bool quiet)
      : reader_(reader), root_(root), overwrite_(overwrite), quiet_(quiet) {
    if (!host::OpenRoot(root, &rootFolder_)) FailSystem("cannot open the folder", root);
    progress_ = std::make_unique<Progress>("extracting", reader.totalSize(), !quiet);
  }

  Extractor(const Extractor&) = delete;
  Extractor& operator=(const Extractor&) = delete;

  void CreateFolderTree() {
    for (size_t i = 0; i < reader_.folders().size(); ++i) {
      OpenFolder(reader_.FolderPath(static_cast<int>(i)));
    }
  }

  void ExtractAll() {
    reader_.ForEachFile([this](const ArchiveEntry& f) { ExtractOne(f); });
    RestoreFolders();
    progress_->Clear();
    if (!quiet_) {
      printf("%zu extracted, %zu skipped\n", extracted_, skipped_);
    }
  }

 private:
  std::string Shown(const std::string& relative) const {
    return root_ == "." ? relative : root_ + "/" + relative;
  }

  // Opens the folder at `relative` (names joined by '/') below the output
  // folder, creating what is missing, and never through a symbolic link.
  host::Folder OpenFolder(const std::string& relative) {
    host::Folder folder;
    const host::Folder* at = &rootFolder_;
    size_t from = 0;
    while (from < relative.size()) {
      size_t to = relative.find('/', from);
      if (to == std::string::npos) to = relative.size();
      const std::string name = relative.substr(from, to - from);
      const std::string shown = Shown(relative.substr(0, to));
      host::Folder next;
      const FolderMark mark = MarkOf(relative.substr(0, to));
      switch (host::OpenChild(*at, name, true, &next, mark.hasMode ? mark.mode : 0777)) {
        case host::FolderResult::kOpened:
          break;
        case host::FolderResult::kLink:
          Fail(kExitRefused, shown + " is a symbolic link; qxpack writes nothing through links");
        case host::FolderResult::kNotAFolder:
          Fail(kExitSystemError,
               "cannot create the folder " + shown + ": a file of that name is in the way");
        case host::FolderResult::kNotCreated:
          FailSystem("cannot create the folder", shown);
        case host::FolderResult::kFailed:
          FailSystem("cannot open the folder", shown);
      }
      folder = std::move(next);
      at = &folder;
      from = to + 1;
    }
    return folder;
  }

  // What the archive records of the folder at `relative` (the first of
  // that path in tree order, as the stub finds it).
  FolderMark MarkOf(const std::string& relative) {
    if (!reader_.hasFolderMarks()) return FolderMark{};
    if (marks_.empty()) {
      for (size_t i = 0; i < reader_.folders().size(); ++i) {
        marks_.emplace(reader_.FolderPath(static_cast<int>(i)),
                       reader_.FolderMarkOf(reader_.folders()[i].tableIndex));
      }
    }
    const auto found = marks_.find(relative);
    return found == marks_.end() ? FolderMark{} : found->second;
  }

  // After the last file, as the stub does: each folder that is there gets
  // the time and the mode the archive records, children before their
  // parents (a file written, or a folder made, changes its folder's time),
  // never through a link.
  void RestoreFolders() {
    if (!reader_.hasFolderMarks()) return;
    folder_ = host::Folder();
    folderIndex_ = -1;
    for (size_t i = reader_.folders().size(); i-- > 0;) {
      const FolderMark mark = reader_.FolderMarkOf(reader_.folders()[i].tableIndex);
      if (!mark.hasTime && !mark.hasMode) continue;
      const std::string path = reader_.FolderPath(static_cast<int>(i));
      host::Folder folder;
      if (!OpenExisting(path, &folder)) continue;
      const std::optional<int64_t> time =
          mark.hasTime ? std::optional<int64_t>(Seconds(mark.writeTime)) : std::nullopt;
      const std::optional<uint16_t> mode =
          mark.hasMode ? std::optional<uint16_t>(mark.mode) : std::nullopt;
      if (!host::RestoreFolder(folder, time, mode)) {
        FailSystem("cannot set the time and mode of", Shown(path));
      }
    }
  }

  // The folder at `relative` when it is there, reached through no link.
  bool OpenExisting(const std::string& relative, host::Folder* folder) {
    host::Folder parent;
    const host::Folder* at = &rootFolder_;
    for (size_t from = 0; from < relative.size();) {
      size_t to = relative.find('/', from);
      if (to == std::string::npos) to = relative.size();
      host::Folder next;
      if (host::OpenChild(*at, relative.substr(from, to - from), false, &next) !=
          host::FolderResult::kOpened) {
        return false;
      }
      parent = std::move(next);
      at = &parent;
      from = to + 1;
    }
    *folder = std::move(parent);
    return true;
  }

  // The folder of the file; files of one folder that follow each other
  // share it.
  const host::Folder& FolderOf(const ArchiveEntry& f) {
    if (f.folder < 0) return rootFolder_;
    if (folder_.valid() && f.folder == folderIndex_) return folder_;
    folder_ = host::Folder();
    folder_ = OpenFolder(reader_.FolderPath(f.folder));
    folderIndex_ = f.folder;
    return folder_;
  }

  void Say(const std::string& line) {
    if (quiet_) return;
    progress_->Clear();
    printf("%s\n", line.c_str());
    fflush(stdout);
  }

  // The overwrite prompt: Yes, No or All, by the first letter; anything
  // else asks again. When the input ends, this and every later existing
  // file is skipped.
  bool Ask(const std::string& shown) {
    if (inputEnded_) return false;
    for (;;) {
      progress_->Clear();
      fflush(stdout);
      fprintf(stderr, "%s exists. Overwrite? (Yes/No/All) ", shown.c_str());
      fflush(stderr);
      char line[256];
      if (!fgets(line, sizeof line, stdin)) {
        fprintf(stderr, "\n");
        inputEnded_ = true;
        return false;
      }
      switch (line[0]) {
        case 'A':
        case 'a':
          overwrite_ = Overwrite::kAll;
          return true;
        case 'Y':
        case 'y':
          return true;
        case 'N':
        case 'n':
          return false;
        default:
          break;
      }
    }
  }

  void ExtractOne(const ArchiveEntry& f) {
    const FileRecord& r = f.record;
    const host::Folder& dir = FolderOf(f);
    const std::string shown = Shown(reader_.PathOf(f));
    Say(shown);

    host::FileInfo st;
    const bool exists = host::StatIn(dir, f.name, &st);
    if (!exists && !host::NotFound()) FailSystem("cannot look at", shown);
    if (exists) {
      if (st.kind == host::Kind::kLink) {
        Fail(kExitRefused, shown + " is a symbolic link; qxpack writes nothing through links");
      }
      if (st.kind == host::Kind::kFolder) {
        Fail(kExitSystemError, "cannot write " + shown + ": a folder of that name is in the way");
      }
      if (st.kind != host::Kind::kFile) Fail(kExitRefused, shown + " is not a regular file");
      // The newer-file rule: whole seconds, for times a signed 32-bit count
      // holds, compared unsigned as the stub compares them.
      const int64_t onDisk = st.writeTime;
      if (onDisk >= 0 && onDisk <= kLastSignedSecond &&
          static_cast<uint32_t>(onDisk) > r.writeTime) {
        Say("  skipped: the file on disk is newer");
        ++skipped_;
        return;
      }
      const bool write = overwrite_ == Overwrite::kAll    ? true
                         : overwrite_ == Overwrite::kNone ? false
                                                          : Ask(shown);
      if (!write) {
        Say("  skipped: the file exists");
        ++skipped_;
        return;
      }
    }
    Write(f, dir, exists ? &st : nullptr);
    ++extracted_;
  }

  void Write(const ArchiveEntry& f, const host::Folder& dir, const host::FileInfo* existing) {
    const FileRecord& r = f.record;
    const std::string shown = Shown(reader_.PathOf(f));
    // A new file beside the final one, with a name no archive file can take
    // for long: it is renamed over the final name once whole.
    std::string temporary;
    host::File file = host::CreateTemporaryIn(dir, &temporary);
    if (!file.valid()) FailSystem("cannot create a file beside", shown);
    try {
      reader_.ReadData(f, [&](std::span<const uint8_t> piece) {
        if (!host::WriteAll(file, piece.data(), piece.size())) FailSystem("cannot write", shown);
        progress_->Add(piece.size());
      });
      // Times: access and creation default to the write time. Attributes,
      // and the mode the archive records.
      host::Restored restored;
      restored.writeTime = Seconds(r.writeTime);
      restored.accessTime =
          r.accessTime == kTimeAbsent ? restored.writeTime : Seconds(r.accessTime);
      restored.createTime =
          r.createTime == kTimeAbsent ? restored.writeTime : Seconds(r.createTime);
      restored.attributes = r.attributes;
      restored.mode = reader_.UnixMode(f.index);
      restored.existing = existing;
      if (!host::Restore(file, restored)) FailSystem("cannot set the mode of", shown);
      if (!file.Close()) FailSystem("cannot write", shown);
    } catch (...) {
      file.Close();
      host::RemoveIn(dir, temporary);
      host::ReleaseTemporary();
      throw;
    }
    if (!host::RenameIn(dir, temporary, f.name)) {
      const std::string reason = host::ErrorText();
      host::RemoveIn(dir, temporary);
      host::ReleaseTemporary();
      Fail(kExitSystemError, "cannot write " + shown + ": " + reason);
    }
    host::ReleaseTemporary();
  }

  const ArchiveReader& reader_;
  std::string root_;
  Overwrite overwrite_;
  bool quiet_;
  bool inputEnded_ = false;
  host::Folder rootFolder_;
  host::Folder folder_;  // the folder of the last file, when not the root
  int folderIndex_ = -1;
  std::unordered_map<std::string, FolderMark> marks_;  // by path, once asked for
  size_t extracted_ = 0;
  size_t skipped_ = 0;
  std::unique_ptr<Progress> progress_;
};

}  // namespace

int RunExtract(const std::vector<std::string>& arguments) {
  std::vector<OptionDef> definitions = {{"directory", 'C', true},
                                        {"overwrite", 0, true},
                                        {"quiet", 'q', false},
                                        {"help", 'h', false}};
  definitions.insert(definitions.end(), kSecretOptions.begin(), kSecretOptions.end());
  const ParsedCommand c = ParseCommand("extract", arguments, definitions);
  if (c.Has("help")) {
    fputs(HelpText("extract").c_str(), stdout);
    return kExitOk;
  }
  if (c.operands.size() != 1) {
    Fail(kExitUsage, "extract: give one file (see qxpack extract --help)");
  }
  Overwrite overwrite = Overwrite::kNone;
  if (std::optional<std::string> mode = c.Value("overwrite")) {
    if (*mode == "ask") {
      overwrite = Overwrite::kAsk;
    } else if (*mode == "all") {
      overwrite = Overwrite::kAll;
    } else if (*mode != "none") {
      Fail(kExitUsage, "extract: --overwrite takes ask, all or none");
    }
  }
  const std::string& path = c.operands[0];
  std::string root = c.Value("directory").value_or(".");
  while (root.size() > 1 && host::IsSeparator(root.back())) root.pop_back();
  if (root.empty()) root = ".";

  // Where it writes, Windows takes names by its rules, whatever the stub.
  const OpenedArchive opened = OpenArchive(c, path, host::kWindowsHost);
  std::error_code error;
  std::filesystem::create_directories(host::FsPath(root), error);
  if (error) Fail(kExitSystemError, "cannot create the folder " + root + ": " + error.message());

  Extractor extractor(*opened.reader, root, overwrite, c.Has("quiet"));
  try {
    if (opened.reader->createsFolderTree()) extractor.CreateFolderTree();
    extractor.ExtractAll();
  } catch (const ArchiveBroken& e) {
    Fail(kExitBroken, path + ": " + e.what());
  }
  return kExitOk;
}

}  // namespace qxpack
