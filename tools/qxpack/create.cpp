// SPDX-License-Identifier: BSD-2-Clause
// qxpack create: files and folders into a self-extracting file.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>
#include <span>

#include "common.h"
#include "format/format.h"
#include "format/name_rule.h"
#include "glob.h"
#include "spool.h"
#include "toolkit/reader.h"
#include "toolkit/writer.h"

namespace qxpack {
namespace {

// True when `text` is well-formed UTF-8: no stray continuation byte, no
// sequence cut short or longer than needed, no surrogate, nothing beyond
// U+10FFFF.
bool IsValidUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(i);
    size_t length;
    uint32_t code;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) return false;
      code = (code << 6) | (byte(i + k) & 0x3F);
    }
    const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

const std::vector<OptionDef> kCreateOptions = {
    {"output", 'o', true},      {"target", 0, true},
    {"stub", 0, true},          {"key", 0, true},
    {"key-file", 0, true},      {"password", 0, true},
    {"password-file", 0, true}, {"empty-folders", 0, false},
    {"store", 0, false},        {"chunked", 0, false},
    {"unchunked", 0, false},    {"no-extension", 0, false},
    {"mtime", 0, true},         {"follow-symlinks", 'L', false},
    {"exclude", 0, true},       {"exclude-vcs", 0, false},
    {"directory", 'C', true},   {"jobs", 'j', true},
    {"quiet", 'q', false},      {"verbose", 'v', false},
    {"help", 'h', false},
};

enum class Platform { kLinux, kWindows };

NameRules NameRulesOf(Platform platform) {
  return platform == Platform::kWindows ? kWindowsNames : kPosixNames;
}

// The longest path below the output folder that a stub can still write: its
// path buffer holds 512 bytes, with the shortest current folder ("/" or
// "C:\"), a separator behind the file name and the terminating zero.
constexpr size_t kLongestPath[] = {512 - 1 - 2, 512 - 3 - 2};
// Beside each file the stub writes a temporary file first (".qx00.tmp", 9
// bytes and the zero): its folder's path must leave room for that name too.
constexpr size_t kTemporaryNameRoom = 9 + 1;
// An output folder as long as a user's may well be: paths too long to be
// extracted below one of these are warned about.
constexpr size_t kTypicalOutputFolder = 100;

// ---- times --------------------------------------------------------------------

// The stub reads the catalogue's times as signed 32-bit counts of seconds:
// 1901-12-13 to 2038-01-19.
uint32_t ArchiveTime(int64_t seconds, bool* clamped) {
  const int64_t lowest = INT32_MIN;
  const int64_t highest = INT32_MAX;
  if (seconds < lowest || seconds > highest) *clamped = true;
  return static_cast<uint32_t>(static_cast<int32_t>(std::clamp(seconds, lowest, highest)));
}

// --mtime: seconds since 1970 ("1700000000" or "@1700000000") or a UTC date
// "YYYY-MM-DD" with an optional time "THH:MM:SS" (or " HH:MM:SS").
std::optional<int64_t> ParseTime(const std::string& text) {
  std::string s = text.size() > 1 && text[0] == '@' ? text.substr(1) : text;
  if (!s.empty() && s.find_first_not_of("-0123456789") == std::string::npos &&
      s.find('-', 1) == std::string::npos) {
    errno = 0;
    char* end = nullptr;
    const long long v = strtoll(s.c_str(), &end, 10);
    if (errno == 0 && end && *end == 0) return v;
    return std::nullopt;
  }
  struct tm t {};
  int year, month, day, hour = 0, minute = 0, second = 0;
  char separator = 0;
  int fields = sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d", &year, &month, &day, &separator,
                      &hour, &minute, &second);
  if (!(fields == 3 || (fields == 7 && (separator == 'T' || separator == ' ')))) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60 ||
      hour < 0 || minute < 0 || second < 0) {
    return std::nullopt;
  }
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return static_cast<int64_t>(timegm(&t));
}

// The time every file gets instead of the times on disk: --mtime, else
// SOURCE_DATE_EPOCH.
std::optional<uint32_t> FixedTime(const ParsedCommand& c) {
  std::string text;
  std::string from;
  if (c.Has("mtime")) {
    text = *c.Value("mtime");
    from = "--mtime";
  } else if (const char* epoch = getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) {
    text = epoch;
    from = "SOURCE_DATE_EPOCH";
  } else {
    return std::nullopt;
  }
  const std::optional<int64_t> seconds = ParseTime(text);
  if (!seconds) {
    Fail(kExitUsage,
         from + " \"" + text +
             "\" is not a time: give seconds since 1970 or YYYY-MM-DD[THH:MM:SS] (UTC)");
  }
  bool clamped = false;
  const uint32_t t = ArchiveTime(*seconds, &clamped);
  if (clamped) {
    Fail(kExitRefused, from + " \"" + text +
                           "\" lies outside 1901-12-13..2038-01-19, the times "
                           "an archive holds");
  }
  return t;
}

// ---- the stub -------------------------------------------------------------------

std::optional<Platform> PlatformOfExecutable(const std::vector<uint8_t>& bytes) {
  if (bytes.size() >= 4 && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' &&
      bytes[3] == 'F') {
    return Platform::kLinux;
  }
  if (bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') return Platform::kWindows;
  return std::nullopt;
}

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Where the stub of a target is looked for: beside qxpack first (a build
// tree: bin/qxsfx beside bin/qxpack), then in ../share/qx from qxpack's
// folder (installed: PREFIX/bin/qxpack and PREFIX/share/qx/qxsfx), then, for
// the Windows stub, where the source tree's build puts it
// (<tree>/build-win32/bin/qxsfx.exe beside <tree>/build*/bin/).
std::vector<std::string> StubPlaces(Platform target) {
  const std::filesystem::path here = ProgramFolder();
  const char* const name = target == Platform::kLinux ? "qxsfx" : "qxsfx.exe";
  std::vector<std::filesystem::path> places = {here / name, here / ".." / "share" / "qx" / name};
  if (target == Platform::kWindows)
    places.push_back(here / ".." / ".." / "build-win32" / "bin" / name);
  std::vector<std::string> shown;
  for (const std::filesystem::path& place : places) shown.push_back(place.lexically_normal());
  return shown;
}

struct Stub {
  std::string path;
  std::vector<uint8_t> bytes;
  Platform platform;
};

Stub LoadStub(const ParsedCommand& c) {
  std::optional<Platform> target;
  if (std::optional<std::string> name = c.Value("target")) {
    if (*name == "linux") {
      target = Platform::kLinux;
    } else if (*name == "win32") {
      target = Platform::kWindows;
    } else {
      Fail(kExitUsage, "create: unknown target \"" + *name + "\": give linux or win32");
    }
  }
  Stub stub;
  if (c.Has("stub")) {
    stub.path = *c.Value("stub");
  } else {
    const std::vector<std::string> places = StubPlaces(target.value_or(Platform::kLinux));
    for (const std::string& place : places) {
      if (IsFile(place)) {
        stub.path = place;
        break;
      }
    }
    if (stub.path.empty()) {
      std::string looked;
      for (const std::string& place : places) looked += "\n  " + place;
      Fail(kExitRefused, std::string("no ") + (target == Platform::kWindows ? "Windows" : "Linux") +
                             " stub found; looked at:" + looked +
                             "\nbuild it, or give the stub with --stub FILE");
    }
  }
  stub.bytes = ReadWholeFile(stub.path);
  const std::optional<Platform> kind = PlatformOfExecutable(stub.bytes);
  if (!kind) Fail(kExitRefused, "the stub " + stub.path + " is not a Linux or Windows program");
  if (target && *kind != *target) {
    Fail(kExitRefused, "the stub " + stub.path + " is a " +
                           (*kind == Platform::kLinux ? "Linux" : "Windows") +
                           " program, not one for the target " + *c.Value("target"));
  }
  stub.platform = *kind;
  // A self-extracting file is no stub: its archive would ride along unused.
  bool holdsArchive = false;
  try {
    holdsArchive = ArchiveReader(std::span<const uint8_t>(stub.bytes)).selfExtracting();
  } catch (const ArchiveBroken&) {
  }
  if (holdsArchive) {
    Fail(kExitRefused, "the stub " + stub.path + " already holds an archive; give the bare stub");
  }
  return stub;
}

// -o replaces what it names (a symbolic link itself, not what it points to)
// only when that is a regular file that is neither the stub being packed
// nor a stub qxpack finds by itself.
void CheckOutputReplaceable(const std::string& output, const Stub& stub) {
  struct stat entry;
  if (lstat(output.c_str(), &entry) != 0) return;  // a new file
  if (!S_ISREG(entry.st_mode) && !S_ISLNK(entry.st_mode)) {
    Fail(kExitRefused, output +
                           " is not a regular file (a device, pipe or socket); -o names a file "
                           "to write, and qxpack replaces nothing else");
  }
  std::vector<std::pair<std::string, const char*>> kept = {{stub.path, "the stub being packed"}};
  for (Platform p : {Platform::kLinux, Platform::kWindows}) {
    for (const std::string& place : StubPlaces(p)) kept.emplace_back(place, "a stub qxpack uses");
  }
  for (const auto& [path, what] : kept) {
    struct stat own, target;
    const bool sameEntry =
        lstat(path.c_str(), &own) == 0 && own.st_dev == entry.st_dev && own.st_ino == entry.st_ino;
    const bool sameFile = stat(path.c_str(), &target) == 0 && target.st_dev == entry.st_dev &&
                          target.st_ino == entry.st_ino;
    if (sameEntry || sameFile) {
      Fail(kExitRefused, output + " is " + what + " (" + path + "); -o names a new file to write");
    }
  }
}

// ---- walking the inputs ------------------------------------------------------------

// `path` taken relative to `base` (a folder; "" for the current one).
std::string JoinPath(const std::string& base, const std::string& path) {
  if (base.empty() || (!path.empty() && path[0] == '/')) return path;
  return base + (base.back() == '/' ? "" : "/") + path;
}

// An input file, read piece by piece as it is packed. One that grows is
// packed as far as it reaches when its end is read; one that shrinks no
// longer holds what was packed of it, and ends the command.
class InputReader : public FileReader {
 public:
  // `noFollow`: found inside a folder while links are not followed.
  InputReader(const std::string& path, bool noFollow) : path_(path) {
    fd_ = OpenRegularFile(path, true, noFollow, &opened_);
  }
  ~InputReader() override { close(fd_); }
  InputReader(const InputReader&) = delete;
  InputReader& operator=(const InputReader&) = delete;

  size_t Read(uint8_t* buffer, size_t size) override {
    const size_t n = ReadSome(fd_, buffer, size, path_);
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
  int fd_ = -1;
  uint64_t opened_ = 0;  // its size when opened
  uint64_t read_ = 0;
};

// The files a walk found, in the order found, for the writer: each as a
// record of a few dozen bytes and its name, back to back in a spool, with
// the folders on disk that hold them in a table of their own. Nothing is
// held per file beyond that, and the spool keeps only so much in memory.
class WalkedFiles : public FileList {
 public:
  WalkedFiles(const std::string& spillFolder, size_t memory) : spool_(spillFolder, memory) {
    current_.open = [this]() { return std::make_unique<InputReader>(path_, noFollow_); };
  }

  // A file of the archive, and where it lies on disk: its name in
  // `diskFolder` (a path that ends in '/', or "" for the current folder).
  void Add(const FileEntry& f, const std::string& diskFolder, bool noFollow) {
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
    spool_.Write(&r, sizeof r);
    spool_.Write(f.name.data(), f.name.size());
    ++count_;
  }

  size_t size() const override { return count_; }
  void Rewind() override { spool_.Rewind(); }
  const FileEntry& Next() override {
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
    return current_;
  }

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
  };

  Spool spool_;
  size_t count_ = 0;
  std::vector<std::string> diskFolders_;
  FileEntry current_;  // the file Next gave last
  std::string path_;   // its path on disk
  bool noFollow_ = false;
};

class Walker {
 public:
  Walker(const ParsedCommand& c, Platform platform, std::optional<uint32_t> fixedTime,
         const std::string& output, WalkedFiles& files)
      : follow_(c.Has("follow-symlinks")),
        emptyFolders_(c.Has("empty-folders")),
        platform_(platform),
        fixedTime_(fixedTime),
        exclude_(c.All("exclude"), c.Has("exclude-vcs")),
        files_(files) {
    struct stat st;
    if (stat(output.c_str(), &st) == 0) output_ = {st.st_dev, st.st_ino};
  }

  // One command-line operand, taken relative to `base` (-C; "" for the
  // current folder): a file, or a folder that becomes a top-level folder of
  // the same name; a folder named as "." or "DIR/." gives its contents to
  // the top level instead. Links named here are followed, and the patterns
  // of --exclude apply to what lies below the operand, not to itself.
  // `last`: no operand follows, whose top-level names could meet these.
  void AddOperand(const std::string& operand, const std::string& base, bool last) {
    lastOperand_ = last;
    const std::string path = JoinPath(base, operand);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) FailSystem("cannot read", path);
    if (output_ && st.st_dev == output_->first && st.st_ino == output_->second) {
      Fail(kExitRefused, path + " is the output file itself");
    }
    std::vector<std::pair<dev_t, ino_t>> above = {{st.st_dev, st.st_ino}};
    if (NamesContents(operand) && S_ISDIR(st.st_mode)) {
      Walk(path, "", -1, above);
      return;
    }
    const std::string name = OperandName(path);
    TakeTopName(name);
    if (S_ISREG(st.st_mode)) {
      AddFile(path, name, -1, "", st, false);
    } else if (S_ISDIR(st.st_mode)) {
      WalkFolder(path, name, -1, name, above);
    } else {
      Fail(kExitRefused, path + " is neither a file nor a folder");
    }
  }

  std::vector<FolderEntry>& folders() { return folders_; }
  uint64_t totalBytes() const { return totalBytes_; }

  // The symbolic links found inside folders and left out: all of them
  // without -L, with -L those that lead nowhere. One summary line, each
  // link named with `verbose`.
  void ReportLinksLeftOut(bool verbose) const {
    const auto report = [verbose](const std::vector<std::string>& links, std::string why) {
      if (links.empty()) return;
      if (why.empty()) why = links.size() == 1 ? "it leads nowhere" : "they lead nowhere";
      if (verbose) {
        for (const std::string& link : links) Warn("left out the symbolic link " + link);
      }
      Warn(Counted(links.size(), "symbolic link", "symbolic links") + " left out: " + why);
    };
    report(linksLeftOut_, "the format has no links; -L packs what they name");
    report(linksNowhere_, "");
  }

 private:
  // "." and "DIR/." (with any slashes behind them): the folder's contents.
  static bool NamesContents(std::string operand) {
    while (operand.size() > 1 && operand.back() == '/') operand.pop_back();
    return operand == "." ||
           (operand.size() >= 2 && operand.compare(operand.size() - 2, 2, "/.") == 0);
  }

  // The names of the last operand are not kept: nothing comes after them,
  // and no two names of one folder are the same.
  void TakeTopName(const std::string& name) {
    if (lastOperand_ ? topNames_.count(name) != 0 : !topNames_.insert(name).second) {
      Fail(kExitRefused, "two inputs are both named \"" + name +
                             "\" at the top level of the archive; pack their folder instead");
    }
  }

  static std::string OperandName(const std::string& operand) {
    std::string path = operand;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    if (name.empty() || name == "." || name == "..") {
      // "." and the like: the folder's own name.
      char resolved[PATH_MAX];
      if (realpath(operand.c_str(), resolved)) {
        std::string full = resolved;
        name = full.substr(full.rfind('/') + 1);
      }
    }
    if (name.empty()) {
      Fail(kExitRefused, operand + " has no name to give it in the archive; pack what is in it");
    }
    return name;
  }

  // A name on disk as the archive must hold it: one path component the
  // stub's name rule lets through.
  void CheckName(const std::string& name, const std::string& path) {
    const char* problem = ComponentProblem(name.c_str(), NameRulesOf(platform_));
    if (problem != nullptr) {
      Fail(kExitRefused, EscapedText(path) + ": the name \"" + EscapedText(name) + "\" " + problem +
                             "; the extractor refuses such names");
    }
    if (platform_ == Platform::kWindows) {
      const bool bad = name.find_first_of("<>:\"|?*") != std::string::npos || name.back() == '.' ||
                       name.back() == ' ';
      if (bad) Warn(path + ": Windows cannot create a file or folder named \"" + name + "\"");
      // The Windows stub declares UTF-8 as its code page: a name in another
      // encoding would come out as something else.
      if (!IsValidUtf8(name)) {
        Fail(kExitRefused,
             path + ": the name is not valid UTF-8, which the Windows extractor reads names as");
      }
    }
  }

  // `folderLength`: the bytes of the path that name its folder, separator
  // included (0 in the root).
  void CheckPathLength(const std::string& relative, size_t folderLength, const std::string& path) {
    const size_t longest = kLongestPath[platform_ == Platform::kWindows ? 1 : 0];
    const size_t room = longest + 2 - kTemporaryNameRoom;  // for the folder part
    if (relative.size() > longest || folderLength > room) {
      Fail(kExitRefused, path + ": its path in the archive has " + std::to_string(relative.size()) +
                             " bytes; the extractor writes " + std::to_string(longest) +
                             " at most (and a folder path of " + std::to_string(room) +
                             " at most)");
    }
    // Below a root of kTypicalOutputFolder bytes and its separator.
    const size_t typicalLongest = 512 - 2 - (kTypicalOutputFolder + 1);
    const size_t typicalRoom = typicalLongest + 2 - kTemporaryNameRoom;
    if (!warnedLongPath_ && (relative.size() > typicalLongest || folderLength > typicalRoom)) {
      warnedLongPath_ = true;
      Warn(path + ": its path in the archive has " + std::to_string(relative.size()) +
           " bytes: extracting it below an output folder of " +
           std::to_string(kTypicalOutputFolder) + " bytes fails (\"file name too long\")");
    }
  }

  // A folder, walked; without --empty-folders it is left out again when it
  // holds no file at any depth (the stub would never create it). Its
  // sub-folders come after it, so that leaves the other folders' indexes
  // as they are. `relative` as for Walk.
  void WalkFolder(const std::string& path, const std::string& name, int parent,
                  const std::string& relative, std::vector<std::pair<dev_t, ino_t>>& above) {
    const size_t filesBefore = files_.size();
    folders_.push_back(FolderEntry{name, parent});
    Walk(path, relative, static_cast<int>(folders_.size() - 1), above);
    if (!emptyFolders_ && files_.size() == filesBefore) folders_.resize(folders_.size() - 1);
  }

  void AddFile(const std::string& path, const std::string& name, int folder,
               const std::string& folderPath, const struct stat& st, bool noFollow) {
    const std::string relative = folderPath.empty() ? name : folderPath + "/" + name;
    CheckName(name, path);
    CheckPathLength(relative, folderPath.empty() ? 0 : folderPath.size() + 1, path);
    if (static_cast<uint64_t>(st.st_size) > kMaxSeekPosition) {
      Fail(kExitRefused, path + " has " + std::to_string(st.st_size) +
                             " bytes; a file in an archive must stay below 2 GiB");
    }
    FileEntry f;
    f.name = name;
    f.folder = folder;
    f.attributes = kAttributeArchive | ((st.st_mode & 0222) == 0 ? kAttributeReadOnly : 0);
    f.mode = static_cast<uint16_t>(st.st_mode & 07777);
    bool clamped = false;
    if (fixedTime_) {
      f.writeTime = *fixedTime_;  // access and creation: take the write time
    } else {
      f.writeTime = ArchiveTime(st.st_mtim.tv_sec, &clamped);
      f.accessTime = ArchiveTime(st.st_atim.tv_sec, &clamped);
      if (std::optional<int64_t> birth = BirthTime(path, noFollow)) {
        f.createTime = ArchiveTime(*birth, &clamped);
      }
    }
    if (clamped) {
      Warn(path + ": a time outside 1901-12-13..2038-01-19 was moved to the nearest end");
    }
    // `path` is the file's folder on disk and its name.
    files_.Add(f, path.substr(0, path.size() - name.size()), noFollow);
    totalBytes_ += static_cast<uint64_t>(st.st_size);
  }

  static std::optional<int64_t> BirthTime(const std::string& path, bool noFollow) {
#ifdef STATX_BTIME
    struct statx sx;
    if (statx(AT_FDCWD, path.c_str(), noFollow ? AT_SYMLINK_NOFOLLOW : 0, STATX_BTIME, &sx) == 0 &&
        (sx.stx_mask & STATX_BTIME)) {
      return sx.stx_btime.tv_sec;
    }
#else
    (void)path;
    (void)noFollow;
#endif
    return std::nullopt;
  }

  // A folder's entries in byte order of their names: its files first, then
  // its sub-folders, each walked in turn. `relative`: the folder's path in
  // the archive ("" for the top level), below which --exclude patterns see
  // its entries.
  void Walk(const std::string& path, const std::string& relative, int folder,
            std::vector<std::pair<dev_t, ino_t>>& above) {
    if (!relative.empty()) {
      CheckName(relative.substr(relative.rfind('/') + 1), path);
      CheckPathLength(relative, 0, path);
    }
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (!dir) FailSystem("cannot read the folder", path);
    while (struct dirent* e = readdir(dir)) {
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    WarnCaseClashes(names, path);

    std::vector<std::pair<std::string, struct stat>> folders;
    for (const std::string& name : names) {
      const std::string child = path + "/" + name;
      const std::string stored = relative.empty() ? name : relative + "/" + name;
      struct stat st;
      if (lstat(child.c_str(), &st) != 0) FailSystem("cannot read", child);
      if (S_ISLNK(st.st_mode)) {
        // What is excluded is not looked at; a link left out may lead to a
        // folder, so folder patterns leave it out too.
        if (exclude_.Excludes(stored, name, false) || exclude_.Excludes(stored, name, true)) {
          continue;
        }
        if (!follow_) {
          linksLeftOut_.push_back(child);
          continue;
        }
        if (stat(child.c_str(), &st) != 0) {
          linksNowhere_.push_back(child);
          continue;
        }
      }
      if (exclude_.Excludes(stored, name, S_ISDIR(st.st_mode))) continue;
      if (output_ && st.st_dev == output_->first && st.st_ino == output_->second) {
        Warn("skipped " + child + ": it is the output file");
        continue;
      }
      if (S_ISREG(st.st_mode)) {
        if (folder < 0) TakeTopName(name);
        AddFile(child, name, folder, relative, st, !follow_);
      } else if (S_ISDIR(st.st_mode)) {
        folders.emplace_back(name, st);
      } else {
        Warn("skipped " + child + ": neither a file nor a folder");
      }
    }
    for (const auto& [name, st] : folders) {
      const std::string child = path + "/" + name;
      const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
      if (std::find(above.begin(), above.end(), id) != above.end()) {
        Warn("skipped " + child + ": it leads back to a folder that holds it");
        continue;
      }
      if (folder < 0) TakeTopName(name);
      above.push_back(id);
      WalkFolder(child, name, folder, relative.empty() ? name : relative + "/" + name, above);
      above.pop_back();
    }
  }

  // Windows does not tell names apart by case: the second of two such names
  // in one folder would meet the first at extraction.
  void WarnCaseClashes(const std::vector<std::string>& names, const std::string& path) {
    if (platform_ != Platform::kWindows) return;
    std::set<std::string> seen;
    for (const std::string& name : names) {
      std::string folded = name;
      for (char& ch : folded) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      }
      if (!seen.insert(folded).second) {
        Warn(path + ": names that differ only in case (\"" + name +
             "\") meet on Windows, and the extractor will ask to overwrite");
      }
    }
  }

  bool follow_;
  bool emptyFolders_;
  bool warnedLongPath_ = false;
  bool lastOperand_ = false;
  Platform platform_;
  std::optional<uint32_t> fixedTime_;
  ExcludeRules exclude_;
  std::vector<std::string> linksLeftOut_;
  std::vector<std::string> linksNowhere_;
  std::optional<std::pair<dev_t, ino_t>> output_;
  std::set<std::string> topNames_;
  std::vector<FolderEntry> folders_;
  WalkedFiles& files_;
  uint64_t totalBytes_ = 0;
};

// ---- writing the output -------------------------------------------------------

// The self-extracting file being written: the stub, then the archive's
// bytes at their place behind it, appended through a buffer.
class FileSink : public ArchiveSink {
 public:
  FileSink(int fd, std::span<const uint8_t> stub, const std::string& path)
      : fd_(fd), base_(stub.size()), path_(path), buffer_(kBufferSize) {
    Put(0, stub.data(), stub.size());
  }

  void Append(const uint8_t* data, size_t size) override {
    if (used_ + size > buffer_.size()) Flush();
    if (size >= buffer_.size()) {
      Put(base_ + end_, data, size);
    } else if (size > 0) {
      memcpy(buffer_.data() + used_, data, size);
      used_ += size;
    }
    end_ += size;
  }

  void WriteAt(uint64_t position, const uint8_t* data, size_t size) override {
    Flush();
    Put(base_ + position, data, size);
  }

  void MoveEnd(uint64_t from, uint64_t to) override {
    Flush();
    for (uint64_t at = from; at < end_;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(end_ - at, buffer_.size()));
      Get(base_ + at, buffer_.data(), n);
      Put(base_ + to + (at - from), buffer_.data(), n);
      at += n;
    }
    end_ -= from - to;
    if (ftruncate(fd_, static_cast<off_t>(base_ + end_)) != 0) FailSystem("cannot write", path_);
  }

  void ReadAt(uint64_t position, uint8_t* data, size_t size) override {
    Flush();
    Get(base_ + position, data, size);
  }

  void Flush() {
    if (used_ == 0) return;
    Put(base_ + end_ - used_, buffer_.data(), used_);
    used_ = 0;
  }

 private:
  static constexpr size_t kBufferSize = 1 << 20;

  void Get(uint64_t offset, uint8_t* data, size_t size) {
    for (size_t got = 0; got < size;) {
      const ssize_t r = pread(fd_, data + got, size - got, static_cast<off_t>(offset + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) FailSystem("cannot read back", path_);
      got += static_cast<size_t>(r);
    }
  }

  void Put(uint64_t offset, const uint8_t* data, size_t size) {
    while (size > 0) {
      const ssize_t n =
          pwrite(fd_, data, std::min<size_t>(size, 1 << 30), static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) FailSystem("cannot write", path_);
      data += n;
      offset += static_cast<uint64_t>(n);
      size -= static_cast<size_t>(n);
    }
  }

  int fd_;
  uint64_t base_;  // the stub's length
  std::string path_;
  std::vector<uint8_t> buffer_;
  size_t used_ = 0;   // bytes in the buffer, the last of the archive so far
  uint64_t end_ = 0;  // the archive's length so far
};

// Writes the stub, the archive as its data is coded, padding for signing
// when the stub is for Windows, and the trailer to a new file beside
// `output`, and puts it in place of `output` only when it is whole: a
// failure leaves any earlier file of that name as it was.
ArchiveLayout WriteSelfExtractor(const std::string& output, const Stub& stub,
                                 const ArchiveDescription& d) {
  std::string temporary = output + ".qxpack-XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) FailSystem("cannot create a file beside", output);
  HoldTemporary(AT_FDCWD, temporary);
  bool open = true;
  try {
    FileSink sink(fd, stub.bytes, output);
    ArchiveLayout layout;
    try {
      layout = WriteArchive(d, sink);
    } catch (const std::invalid_argument& e) {
      Fail(kExitRefused, std::string("cannot make the archive: ") + e.what());
    } catch (const std::length_error& e) {
      Fail(kExitRefused, std::string("cannot make the archive: ") + e.what());
    }
    std::array<uint8_t, kTrailerSize> trailer;
    try {
      CheckAppendToStub(stub.bytes.size(), layout);
      trailer = SelfExtractorTrailer(stub.bytes.size());
    } catch (const std::length_error& e) {
      Fail(kExitRefused, std::string("cannot make the self-extracting file: ") + e.what());
    }
    if (stub.platform == Platform::kWindows) {
      // A length that is a multiple of 8: signing then puts its certificate
      // table right behind the trailer.
      const std::vector<uint8_t> padding(SigningPadding(stub.bytes.size() + layout.size), 0);
      sink.Append(padding.data(), padding.size());
    }
    sink.Append(trailer.data(), trailer.size());
    sink.Flush();
    // A program: executable as far as the umask allows.
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0777 & ~mask) != 0) FailSystem("cannot set the mode of", output);
    open = false;
    if (close(fd) != 0) FailSystem("cannot write", output);
    if (rename(temporary.c_str(), output.c_str()) != 0) FailSystem("cannot write", output);
    ReleaseTemporary();
    return layout;
  } catch (...) {
    if (open) close(fd);
    unlink(temporary.c_str());
    ReleaseTemporary();
    throw;
  }
}

// The bytes of the list of files held in memory while the archive is made;
// the rest waits in a temporary file beside the output. The tests make it
// small with QXPACK_LIST_MEMORY.
size_t ListMemory() {
  constexpr size_t kDefault = size_t{8} << 20;
  const char* text = getenv("QXPACK_LIST_MEMORY");
  if (!text || !*text) return kDefault;
  char* end = nullptr;
  const unsigned long long bytes = strtoull(text, &end, 10);
  return *end == 0 && bytes > 0 ? static_cast<size_t>(bytes) : kDefault;
}

// Each file's path in the archive, in table order (--verbose).
void PrintPaths(const std::vector<FolderEntry>& folders, FileList& files) {
  std::vector<std::string> paths;  // of the folders, each with its separator
  for (const FolderEntry& f : folders) {
    paths.push_back((f.parent < 0 ? "" : paths[static_cast<size_t>(f.parent)]) + f.name + "/");
  }
  files.Rewind();
  for (size_t i = 0; i < files.size(); ++i) {
    const FileEntry& f = files.Next();
    printf("%s%s\n", f.folder < 0 ? "" : paths[static_cast<size_t>(f.folder)].c_str(),
           f.name.c_str());
  }
}

}  // namespace

int RunCreate(const std::vector<std::string>& arguments) {
  const ParsedCommand c = ParseCommand("create", arguments, kCreateOptions);
  if (c.Has("help")) {
    fputs(HelpText("create").c_str(), stdout);
    return kExitOk;
  }
  const std::optional<std::string> output = c.Value("output");
  if (!output || output->empty()) {
    Fail(kExitUsage, "create: give the file to write with -o FILE (see qxpack create --help)");
  }
  if (c.operands.empty()) {
    Fail(kExitUsage, "create: give the files and folders to pack (see qxpack create --help)");
  }
  for (auto it = c.sequence.rbegin(); it != c.sequence.rend() && !it->first.empty(); ++it) {
    if (it->first == "directory") {
      Fail(kExitUsage, "create: -C " + it->second +
                           " is followed by no input; it applies to the inputs after it");
    }
  }
  if (c.Has("chunked") && c.Has("unchunked")) {
    Fail(kExitUsage, "create: give either --chunked or --unchunked, not both");
  }
  unsigned jobs = 0;  // one thread per processor
  if (std::optional<std::string> j = c.Value("jobs")) {
    char* end = nullptr;
    const unsigned long n = strtoul(j->c_str(), &end, 10);
    if (j->empty() || *end != 0 || n == 0 || n > 1024) {
      Fail(kExitUsage, "create: --jobs takes a number of threads from 1 to 1024");
    }
    jobs = static_cast<unsigned>(n);
  }
  struct stat outputStat;
  if (stat(output->c_str(), &outputStat) == 0 && S_ISDIR(outputStat.st_mode)) {
    Fail(kExitRefused, *output + " is a folder; -o names the file to write");
  }
  const bool quiet = c.Has("quiet");

  const std::optional<uint32_t> fixedTime = FixedTime(c);
  const Stub stub = LoadStub(c);
  CheckOutputReplaceable(*output, stub);

  ArchiveDescription d;
  d.key = SecretFromOptions(c, "key", "key");
  d.password = SecretFromOptions(c, "password", "password");
  if (stub.platform == Platform::kWindows) {
    // Windows reads what is typed at the stub's prompts in the console's input
    // code page, whatever the names are in: only ASCII is typed the same
    // everywhere.
    const auto ascii = [](const std::optional<std::string>& secret) {
      return !secret || std::all_of(secret->begin(), secret->end(),
                                    [](char ch) { return static_cast<unsigned char>(ch) < 128; });
    };
    if (!ascii(d.key)) {
      Fail(kExitRefused,
           "the key holds characters beyond ASCII, which a Windows console may not "
           "type as the same bytes; give a key of ASCII characters");
    }
    if (!ascii(d.password)) {
      Fail(kExitRefused,
           "the password holds characters beyond ASCII, which a Windows console may "
           "not type as the same bytes; give a password of ASCII characters");
    }
  }
  if (d.password) {
    Note(
        "the password is stored in the archive without encryption: anyone with the file can "
        "read it. Only a key (--key-file) encrypts the names and the contents.");
  }
  // -q: no warning from here on. Those about secrets, above, always show.
  if (quiet) SilenceWarnings();
  if (stub.platform == Platform::kWindows &&
      !(output->size() >= 4 && strcasecmp(output->c_str() + output->size() - 4, ".exe") == 0)) {
    Warn(*output + " does not end in .exe; Windows runs it only under a name that does");
  }

  // -C DIR: the inputs after it are taken relative to DIR, and a relative
  // DIR relative to the one before it (as a shell's cd would go).
  WalkedFiles files(std::filesystem::path(*output).parent_path(), ListMemory());
  Walker walker(c, stub.platform, fixedTime, *output, files);
  std::string base;
  size_t operands = 0;
  for (const auto& [option, value] : c.sequence) {
    if (option == "directory") {
      base = JoinPath(base, value);
      struct stat st;
      if (stat(base.c_str(), &st) != 0) FailSystem("create: cannot use -C", base);
      if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        FailSystem("create: cannot use -C", base);
      }
    } else if (option.empty()) {
      walker.AddOperand(value, base, ++operands == c.operands.size());
    }
  }

  walker.ReportLinksLeftOut(c.Has("verbose"));
  d.folders = std::move(walker.folders());
  d.fileList = &files;
  d.createFolderTree = c.Has("empty-folders");
  d.dataForm = c.Has("unchunked") ? DataForm::kUnchunked : DataForm::kChunked;
  d.nameRules = NameRulesOf(stub.platform);
  d.storeOnly = c.Has("store");
  d.extension = !c.Has("no-extension");
  if (d.extension) d.writer = std::string("qxpack ") + QXPACK_VERSION;
  d.threads = jobs;

  ArchiveLayout layout;
  {
    Progress progress("packing", walker.totalBytes(), !quiet);
    d.progress = [&progress](uint64_t done) { progress.Update(done); };
    layout = WriteSelfExtractor(*output, stub, d);
  }

  if (!quiet) {
    if (c.Has("verbose")) PrintPaths(d.folders, files);
    const uint64_t packed = layout.size - layout.dataStart;
    std::string protection;
    if (d.key) protection += ", key-encrypted";
    if (d.password) protection += ", with a password";
    printf("%s: %s in %s, %s packed to %s%s\n", output->c_str(),
           Counted(files.size(), "file", "files").c_str(),
           Counted(d.folders.size(), "folder", "folders").c_str(),
           HumanSize(walker.totalBytes()).c_str(), HumanSize(packed).c_str(), protection.c_str());
  }
  return kExitOk;
}

}  // namespace qxpack
