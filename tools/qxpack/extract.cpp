// SPDX-License-Identifier: BSD-2-Clause
// qxpack extract: the stub's extraction on any system, without a prompt
// unless asked for one.
//
// Rules as in the stub: files in table order; a file whose copy on disk is
// newer (whole seconds) is left alone; any other existing file is
// overwritten, skipped or asked about (--overwrite); the three times and the
// read-only attribute are restored (the creation time where the system has
// one to set: not here), and the Unix mode where the archive records one;
// with the folder-tree bits every folder is created first. Beyond the stub: nothing below the
// output folder is written through a symbolic link, and a file is written beside its final name and
// put in place only when whole, so a broken archive never costs an existing file.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <span>

#include "archive_file.h"
#include "command_line.h"
#include "commands.h"
#include "failure.h"
#include "format/format.h"
#include "interrupt.h"
#include "progress.h"
#include "toolkit/reader.h"

namespace qxpack {
namespace {

enum class Overwrite { kAsk, kAll, kNone };

constexpr int64_t kLastSignedSecond = 0x7FFFFFFF;

struct timespec ToTimespec(uint32_t seconds) {
  struct timespec t {};
  t.tv_sec = static_cast<time_t>(static_cast<int32_t>(seconds));
  return t;
}

class Extractor {
 public:
  Extractor(const ArchiveReader& reader, const std::string& root, Overwrite overwrite, bool quiet)
      : reader_(reader), root_(root), overwrite_(overwrite), quiet_(quiet) {
    rootFd_ = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd_ < 0) FailSystem("cannot open the folder", root);
    umask_ = umask(0);
    umask(umask_);
    uint64_t total = 0;
    for (const ArchiveEntry& f : reader.files()) total += f.record.originalSize;
    progress_ = std::make_unique<Progress>("extracting", total, !quiet);
  }

  ~Extractor() {
    if (folderFd_ >= 0 && folderFd_ != rootFd_) close(folderFd_);
    close(rootFd_);
  }

  Extractor(const Extractor&) = delete;
  Extractor& operator=(const Extractor&) = delete;

  void CreateFolderTree() {
    for (const ArchiveFolder& folder : reader_.folders()) {
      const int fd = OpenFolder(folder.path);
      if (fd != rootFd_) close(fd);
    }
  }

  void ExtractAll() {
    for (size_t i = 0; i < reader_.files().size(); ++i) ExtractOne(i);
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
  int OpenFolder(const std::string& relative) {
    int fd = rootFd_;
    size_t from = 0;
    while (from < relative.size()) {
      size_t to = relative.find('/', from);
      if (to == std::string::npos) to = relative.size();
      const std::string name = relative.substr(from, to - from);
      const std::string shown = Shown(relative.substr(0, to));
      int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0 && errno == ENOENT) {
        if (mkdirat(fd, name.c_str(), 0777) != 0 && errno != EEXIST) {
          const int error = errno;
          if (fd != rootFd_) close(fd);
          errno = error;
          FailSystem("cannot create the folder", shown);
        }
        next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }
      if (next < 0) {
        const int error = errno;
        struct stat st;
        const bool link =
            fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
        if (fd != rootFd_) close(fd);
        if (link) {
          Fail(kExitRefused, shown + " is a symbolic link; qxpack writes nothing through links");
        }
        if (error == ENOTDIR)
          Fail(kExitSystemError,
               "cannot create the folder " + shown + ": a file of that name is in the way");
        errno = error;
        FailSystem("cannot open the folder", shown);
      }
      if (fd != rootFd_) close(fd);
      fd = next;
      from = to + 1;
    }
    return fd;
  }

  // The folder of the file; files of one folder that follow each other
  // share it.
  int FolderOf(const ArchiveEntry& f) {
    const std::string& folderPath = reader_.FolderPathOf(f);
    if (folderFd_ >= 0 && folderPath == folderPath_) return folderFd_;
    if (folderFd_ >= 0 && folderFd_ != rootFd_) close(folderFd_);
    folderFd_ = -1;
    folderFd_ = OpenFolder(folderPath);
    folderPath_ = folderPath;
    return folderFd_;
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

  void ExtractOne(size_t index) {
    const ArchiveEntry& f = reader_.files()[index];
    const FileRecord& r = f.record;
    const int dir = FolderOf(f);
    const std::string shown = Shown(reader_.PathOf(f));
    Say(shown);

    struct stat st;
    const bool exists = fstatat(dir, f.name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) FailSystem("cannot look at", shown);
    if (exists) {
      if (S_ISLNK(st.st_mode)) {
        Fail(kExitRefused, shown + " is a symbolic link; qxpack writes nothing through links");
      }
      if (S_ISDIR(st.st_mode)) {
        Fail(kExitSystemError, "cannot write " + shown + ": a folder of that name is in the way");
      }
      if (!S_ISREG(st.st_mode)) Fail(kExitRefused, shown + " is not a regular file");
      // The newer-file rule: whole seconds, for times a signed 32-bit count
      // holds, compared unsigned as the stub compares them.
      const int64_t onDisk = st.st_mtim.tv_sec;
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
    Write(index, dir, exists ? &st : nullptr);
    ++extracted_;
  }

  // A new file beside the final one, with a name no archive file can take
  // for long: it is renamed over the final name once whole.
  int CreateTemporary(int dir, std::string* name) {
    static std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 100; ++attempt) {
      char text[32];
      snprintf(text, sizeof text, ".qxpack-%08x", static_cast<unsigned>(random()));
      const int fd = openat(dir, text, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) {
        *name = text;
        return fd;
      }
      if (errno != EEXIST) break;
    }
    return -1;
  }

  void Write(size_t index, int dir, const struct stat* existing) {
    const ArchiveEntry& f = reader_.files()[index];
    const FileRecord& r = f.record;
    const std::string shown = Shown(reader_.PathOf(f));
    std::string temporary;
    int fd = CreateTemporary(dir, &temporary);
    if (fd < 0) FailSystem("cannot create a file beside", shown);
    HoldTemporary(dir, temporary);
    try {
      reader_.ReadData(index, [&](std::span<const uint8_t> piece) {
        const uint8_t* p = piece.data();
        size_t left = piece.size();
        while (left > 0) {
          const ssize_t n = write(fd, p, left);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) FailSystem("cannot write", shown);
          p += n;
          left -= static_cast<size_t>(n);
        }
        progress_->Add(piece.size());
      });
      // Times: access and creation default to the write time. There is no
      // creation time to set here.
      const struct timespec write = ToTimespec(r.writeTime);
      const struct timespec times[2] = {
          r.accessTime == kTimeAbsent ? write : ToTimespec(r.accessTime), write};
      futimens(fd, times);
      // The mode the archive records, less the umask and never set-id or
      // sticky bits; without one an overwritten file keeps its permission
      // bits. Read-only is the absence of write permission.
      mode_t mode = existing ? (existing->st_mode & 07777) : (0666 & ~umask_);
      if (const std::optional<uint16_t> recorded = reader_.UnixMode(index)) {
        mode = static_cast<mode_t>(*recorded & 0777) & ~umask_;
      }
      if (r.attributes & kAttributeReadOnly) {
        mode &= ~static_cast<mode_t>(0222);
      } else if (!(mode & 0222)) {
        mode |= static_cast<mode_t>(0222 & ~umask_) | S_IWUSR;
      }
      if (fchmod(fd, mode) != 0) FailSystem("cannot set the mode of", shown);
      const int closed = close(fd);
      fd = -1;
      if (closed != 0) FailSystem("cannot write", shown);
    } catch (...) {
      if (fd >= 0) close(fd);
      unlinkat(dir, temporary.c_str(), 0);
      ReleaseTemporary();
      throw;
    }
    if (renameat(dir, temporary.c_str(), dir, f.name) != 0) {
      const int error = errno;
      unlinkat(dir, temporary.c_str(), 0);
      ReleaseTemporary();
      errno = error;
      FailSystem("cannot write", shown);
    }
    ReleaseTemporary();
  }

  const ArchiveReader& reader_;
  std::string root_;
  Overwrite overwrite_;
  bool quiet_;
  bool inputEnded_ = false;
  int rootFd_ = -1;
  int folderFd_ = -1;
  std::string folderPath_;
  mode_t umask_ = 022;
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
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (root.empty()) root = ".";

  const OpenedArchive opened = OpenArchive(c, path);
  std::error_code error;
  std::filesystem::create_directories(root, error);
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
