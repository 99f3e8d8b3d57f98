// SPDX-License-Identifier: BSD-2-Clause
// The host layer of qxpack: every service of the operating system that the
// commands use, behind one interface. posix.cpp implements it on POSIX
// systems, windows.cpp on Windows (the wide API throughout); the build takes
// one of them.
//
// Paths and names are UTF-8 text above this layer, on every system. A path
// may separate its folders with '/' and, on Windows, with '\' too; the layer
// turns it into what the system takes (on Windows UTF-16, long paths with
// the "\\?\" prefix). Names read from the system come back as UTF-8.
//
// Errors: a call that fails returns false (or an invalid File) and leaves the
// system's reason behind, which ErrorText() gives in the system's words until
// the next call of this layer.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qxpack::host {

// ---- Errors ----------------------------------------------------------------

// The reason the last failing call of this layer gave.
std::string ErrorText();
// Whether that reason is that the file or folder is not there.
bool NotFound();
// Makes the reason "not a folder", for a failure found above this layer.
void SetNotAFolder();

// ---- Paths -----------------------------------------------------------------

// The characters that separate folders in a path given to qxpack: "/", and
// "/\" on Windows.
extern const char kSeparators[];
inline bool IsSeparator(char c) {
  for (const char* s = kSeparators; *s; ++s) {
    if (*s == c) return true;
  }
  return false;
}
// Whether `path` starts from a root ("/x"; on Windows also "\x", "C:x").
bool IsAbsolute(const std::string& path);

// A UTF-8 path as std::filesystem takes it, and back.
std::filesystem::path FsPath(const std::string& path);
std::string Utf8Path(const std::filesystem::path& path);

// ---- The program -----------------------------------------------------------

// Whether qxpack runs on Windows: its own stub is then the Windows one, and
// files have no Unix modes to keep.
extern const bool kWindowsHost;
// The processor qxpack was built for, as qxpack's Linux targets name it
// ("x86_64", "arm64", "i386"); "" for another.
inline const char* OwnProcessor() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#elif defined(__i386__) || defined(_M_IX86)
  return "i386";
#else
  return "";
#endif
}

// The command line without the program's name, as UTF-8 (on Windows read
// as UTF-16 from the system, whatever `argv` holds).
std::vector<std::string> Arguments(int argc, char** argv);
// Prepares standard output and error for UTF-8 text (on Windows: a console
// shows it in UTF-8 while qxpack runs, and gets its code page back at the
// end).
void PrepareConsole();
// The path of the running program; "" when the system does not tell.
std::string ProgramPath();
bool StderrIsTerminal();

// ---- Files -----------------------------------------------------------------

// What tells two names of one file apart from two files.
struct FileId {
  uint64_t device = 0;
  uint64_t index = 0;
  bool operator==(const FileId&) const = default;
};

enum class Kind { kFile, kFolder, kLink, kOther };

struct FileInfo {
  Kind kind = Kind::kOther;
  uint64_t size = 0;
  FileId id;
  // Seconds since 1970 (UTC).
  int64_t writeTime = 0;
  int64_t accessTime = 0;
  std::optional<int64_t> createTime;  // where the file system keeps one
  // The archive's attribute bits (read-only, hidden, system, archive) as
  // the file system has them: on POSIX the archive bit, and read-only when
  // no one may write.
  uint16_t attributes = 0;
  // The Unix permission bits (mode & 07777); none on Windows.
  std::optional<uint16_t> mode;
};

// What `path` names; `followLinks` false tells of a link itself (on Windows
// a symbolic link or junction).
bool Stat(const std::string& path, bool followLinks, FileInfo* info);

// An open file; closed when it goes.
class File {
 public:
  File() = default;
  explicit File(intptr_t native) : native_(native) {}
  ~File();
  File(File&& other) noexcept : native_(other.native_) { other.native_ = kInvalid; }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool valid() const { return native_ != kInvalid; }
  intptr_t native() const { return native_; }
  // Closes it, telling whether the system kept everything written.
  bool Close();

  static constexpr intptr_t kInvalid = -1;

 private:
  intptr_t native_ = kInvalid;
};

// Opens any file to read (a pipe too). `keepAccessTime`: reading leaves its
// access time alone where the system allows that; `noFollow`: a link is
// refused.
File OpenRead(const std::string& path, bool keepAccessTime = false, bool noFollow = false);
bool Info(const File& file, FileInfo* info);
// Up to `size` bytes (again when interrupted); *got 0 at the end.
bool Read(const File& file, uint8_t* data, size_t size, size_t* got);
// Up to `size` bytes at `position`; *got 0 at the end.
bool ReadAt(const File& file, uint64_t position, uint8_t* data, size_t size, size_t* got);
bool WriteAll(const File& file, const uint8_t* data, size_t size);
bool WriteAllAt(const File& file, uint64_t position, const uint8_t* data, size_t size);
bool Truncate(const File& file, uint64_t size);

// The names in a folder, "." and ".." left out, in the order the system
// gives them.
bool ListFolder(const std::string& path, std::vector<std::string>* names);
// The absolute path of `path` with every link resolved; nullopt when there
// is none.
std::optional<std::string> RealPath(const std::string& path);

// ---- The file qxpack create writes -----------------------------------------

// A new file beside `path` (same folder), under a name of its own
// (*temporary), held for removal on interruption (see HoldTemporary).
File CreateBeside(const std::string& path, std::string* temporary);
// Makes the file a program: executable as far as the umask allows (POSIX;
// nothing to do on Windows).
bool MakeExecutable(const File& file);
// Puts `from` in place of `to`, replacing a file of that name.
bool Replace(const std::string& from, const std::string& to);
bool Remove(const std::string& path);

// A new file in `folder` that no name leads to once the program ends,
// however it ends.
File CreateNameless(const std::string& folder);

// ---- Folders written into (qxpack extract) ---------------------------------

// A folder open by its place, not its path: on POSIX an open descriptor, on
// Windows a handle that keeps it from being moved, and its path.
class Folder {
 public:
  Folder() = default;
  Folder(Folder&&) noexcept = default;
  Folder& operator=(Folder&&) noexcept = default;
  bool valid() const { return handle.valid(); }

  File handle;
  std::string path;  // as the system takes it below this layer
};

// kNotCreated: it was missing and could not be made; kFailed: it could not
// be opened.
enum class FolderResult { kOpened, kLink, kNotAFolder, kNotCreated, kFailed };

// The folder `path`, links followed.
bool OpenRoot(const std::string& path, Folder* folder);
// The folder `name` in `parent`, never through a link; `create` makes it
// when it is missing, on POSIX with the permission bits
// `(createMode & 0777) | 0700` less the umask: no one but its owner gets
// more than `createMode` gives, not even while it is filled.
FolderResult OpenChild(const Folder& parent, const std::string& name, bool create, Folder* child,
                       uint16_t createMode = 0777);
// Gives an open folder its last-write time and (on POSIX) its permission
// bits (`mode & 0777` less the umask), each when given.
bool RestoreFolder(const Folder& folder, std::optional<int64_t> writeTime,
                   std::optional<uint16_t> mode);
// What `name` in `folder` is, without following a link.
bool StatIn(const Folder& folder, const std::string& name, FileInfo* info);
// Opens the file `name` in `folder` to read, never through a link (a link
// is refused); `keepAccessTime` as for OpenRead.
File OpenReadIn(const Folder& folder, const std::string& name, bool keepAccessTime);
// A new file in `folder` under a name no archive file can take for long
// (*name), readable by its owner only, held for removal on interruption.
File CreateTemporaryIn(const Folder& folder, std::string* name);
// Renames `from` in `folder` over `to` (replacing a file of that name).
bool RenameIn(const Folder& folder, const std::string& from, const std::string& to);
bool RemoveIn(const Folder& folder, const std::string& name);

// What an extracted file gets back through its open handle.
struct Restored {
  int64_t writeTime = 0;
  int64_t accessTime = 0;
  int64_t createTime = 0;  // where the system can set it
  uint16_t attributes = 0;
  // The Unix mode the archive records; without one, an overwritten file
  // (`existing`) keeps its permission bits and a new one takes the
  // default. The umask applies; read-only clears every write bit.
  std::optional<uint16_t> mode;
  const FileInfo* existing = nullptr;
};
bool Restore(const File& file, const Restored& restored);

// ---- Interruption ----------------------------------------------------------

// The temporary file being written: `name` in `folder` (nullptr: a path
// from the current folder), removed when qxpack is interrupted (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT; Ctrl+C, Ctrl+Break, a closed console) before it
// ends as the interruption ends it, until released once it has its final
// name or is removed.
void HoldTemporary(const Folder* folder, const std::string& name);
void ReleaseTemporary();

// ---- The terminal ----------------------------------------------------------

// Asks on the terminal without echo; nullopt when there is no terminal or
// its input ended. An interruption meanwhile puts the echo back.
std::optional<std::string> AskWithoutEcho(const std::string& prompt);
bool HaveTerminal();

}  // namespace qxpack::host
