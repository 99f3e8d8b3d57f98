// SPDX-License-Identifier: BSD-2-Clause
// The host layer on POSIX systems (Linux first: O_NOATIME, O_TMPFILE and
// statx where the system has them).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "format/format.h"
#include "host.h"

namespace qxpack::host {

// ---- Errors ----------------------------------------------------------------

std::string ErrorText() {
  // Reads errno as the last failing call left it, so it has to run before anything else that may
  // set errno. Stat, CreateHeld and OpenChild save and restore errno for this reason.
  return strerror(errno);
}

// Only ENOENT counts. A path through a regular file fails with ENOTDIR, which is not reported as
// not found.
bool NotFound() {
  return errno == ENOENT;
}

void SetNotAFolder() {
  errno = ENOTDIR;
}

// ---- Paths -----------------------------------------------------------------

const char kSeparators[] = "/";

// Only a leading '/' makes a path absolute, and an empty path is relative.
bool IsAbsolute(const std::string& path) {
  return !path.empty() && path[0] == '/';
}

std::filesystem::path FsPath(const std::string& path) {
  return std::filesystem::path(path);
}

std::string Utf8Path(const std::filesystem::path& path) {
  return path.string();
}

// ---- The program -----------------------------------------------------------

const bool kWindowsHost = false;

// Skips argv[0], the program's own name, so argc 1 gives an empty vector.
std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

void PrepareConsole() {}

std::string ProgramPath() {
  char path[PATH_MAX];
  // Reads the Linux /proc link to this process's executable. readlink writes no terminating NUL,
  // so the string is built from exactly n bytes. It returns "" where the link cannot be read.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  return std::string(path, static_cast<size_t>(n));
}

bool StderrIsTerminal() {
  // Descriptor 2 is standard error.
  return isatty(2) != 0;
}

// ---- Files -----------------------------------------------------------------

namespace {

int Fd(const File& file) {
  return static_cast<int>(file.native());
}

void Fill(const struct stat& st, FileInfo* info) {
  // Only regular files, folders and symbolic links are told apart; devices, FIFOs and sockets
  // become kOther. A link is seen only when the caller used lstat or AT_SYMLINK_NOFOLLOW.
  info->kind = S_ISREG(st.st_mode)   ? Kind::kFile
               : S_ISDIR(st.st_mode) ? Kind::kFolder
               : S_ISLNK(st.st_mode) ? Kind::kLink
                                     : Kind::kOther;
  info->size = static_cast<uint64_t>(st.st_size);
  info->id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  // Whole seconds only; the nanosecond parts are dropped.
  info->writeTime = st.st_mtim.tv_sec;
  info->accessTime = st.st_atim.tv_sec;
  // struct stat has no creation time, so it is cleared here and only Stat fills it in, for regular
  // files.
  info->createTime.reset();
  // Archive is always set. Read-only is set only when no write bit remains for owner, group or
  // others: 0444 is read-only, while 0644 and 0464 are not.
  info->attributes = kAttributeArchive | ((st.st_mode & 0222) == 0 ? kAttributeReadOnly : 0);
  // Keeps the permission, set-id and sticky bits (07777) and drops the file-type bits.
  info->mode = static_cast<uint16_t>(st.st_mode & 07777);
}

// The creation time of `path` in `dirFd`, where the file system keeps one.
std::optional<int64_t> BirthTime(int dirFd, const char* path, int flags) {
#ifdef STATX_BTIME
  struct statx sx;
  // statx can succeed on a file system that keeps no birth time, so the returned mask is checked
  // too. In that case the result is nullopt.
  if (statx(dirFd, path, flags, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
    return sx.stx_btime.tv_sec;
  }
#else
  (void)dirFd;
  (void)path;
  (void)flags;
#endif
  return std::nullopt;
}

}  // namespace

bool Stat(const std::string& path, bool followLinks, FileInfo* info) {
  struct stat st;
  if ((followLinks ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) return false;
  Fill(st, info);
  if (info->kind == Kind::kFile) {
    // A failed statx would overwrite errno after a stat that succeeded, so errno is put back as
    // stat left it.
    const int error = errno;
    info->createTime = BirthTime(AT_FDCWD, path.c_str(), followLinks ? 0 : AT_SYMLINK_NOFOLLOW);
    errno = error;
  }
  return true;
}

File::~File() {
  if (valid()) close(Fd(*this));
}

// Closes the descriptor it holds before taking the other's. Self-assignment leaves the descriptor
// open and unchanged.
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (valid()) close(Fd(*this));
    native_ = other.native_;
    other.native_ = kInvalid;
  }
  return *this;
}

bool File::Close() {
  if (!valid()) return true;
  const int fd = Fd(*this);
  // Marked invalid before close, so the destructor never closes the number again, even when close
  // fails. Closing an already closed File returns true.
  native_ = kInvalid;
  return close(fd) == 0;
}

namespace {

// Opens `path` (from the folder `dir`) to read with `flags`.
File OpenReadAt(int dir, const char* path, int flags, bool keepAccessTime) {
  // O_CLOEXEC keeps the descriptor out of any program this process executes.
  flags |= O_RDONLY | O_CLOEXEC;
  int fd = -1;
#ifdef O_NOATIME
  // Allowed for the file's owner only; anyone else reads it the usual way.
  if (keepAccessTime) fd = openat(dir, path, flags | O_NOATIME);
#else
  (void)keepAccessTime;
#endif
  // Runs when O_NOATIME is missing or was refused (it fails with EPERM for anyone but the owner).
  // errno then comes from this second attempt.
  if (fd < 0) fd = openat(dir, path, flags);
  return fd < 0 ? File() : File(fd);
}

}  // namespace

File OpenRead(const std::string& path, bool keepAccessTime, bool noFollow) {
  // O_NOFOLLOW refuses a link only in the last component; links earlier in the path are still
  // followed.
  return OpenReadAt(AT_FDCWD, path.c_str(), noFollow ? O_NOFOLLOW : 0, keepAccessTime);
}

bool Info(const File& file, FileInfo* info) {
  struct stat st;
  if (fstat(Fd(file), &st) != 0) return false;
  Fill(st, info);
  return true;
}

bool Read(const File& file, uint8_t* data, size_t size, size_t* got) {
  for (;;) {
    // Retries only on EINTR. A short count is still success and 0 means end of file, so callers
    // loop for more.
    const ssize_t n = read(Fd(file), data, size);
    if (n >= 0) {
      *got = static_cast<size_t>(n);
      return true;
    }
    if (errno != EINTR) return false;
  }
}

bool ReadAt(const File& file, uint64_t position, uint8_t* data, size_t size, size_t* got) {
  for (;;) {
    // pread leaves the descriptor's file offset where it was.
    const ssize_t n = pread(Fd(file), data, size, static_cast<off_t>(position));
    if (n >= 0) {
      *got = static_cast<size_t>(n);
      return true;
    }
    if (errno != EINTR) return false;
  }
}

bool WriteAll(const File& file, const uint8_t* data, size_t size) {
  while (size > 0) {
    // At most 1 GiB (1 << 30) goes to each call, and partial writes loop. For example, 3 GiB takes
    // at least three calls. A result of 0 counts as failure, so the loop cannot spin.
    const ssize_t n = write(Fd(file), data, std::min<size_t>(size, 1 << 30));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteAllAt(const File& file, uint64_t position, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n =
        pwrite(Fd(file), data, std::min<size_t>(size, 1 << 30), static_cast<off_t>(position));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    // The offset advances with the data, so a partial pwrite resumes exactly where it stopped.
    position += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool Truncate(const File& file, uint64_t size) {
  return ftruncate(Fd(file), static_cast<off_t>(size)) == 0;
}

bool ListFolder(const std::string& path, std::vector<std::string>* names) {
  DIR* dir = opendir(path.c_str());
  if (!dir) return false;
  // Names arrive in readdir's order and are appended to *names without clearing it. The loop ends
  // at the first null from readdir.
  while (struct dirent* e = readdir(dir)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names->push_back(e->d_name);
  }
  closedir(dir);
  return true;
}

std::optional<std::string> RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  // Resolves links, "." and "..". The path must exist.
  if (!realpath(path.c_str(), resolved)) return std::nullopt;
  return std::string(resolved);
}

// ---- Temporary files -------------------------------------------------------

namespace {

void InstallInterruptHandlers();

// Creates a temporary file with `create` (a descriptor, or -1 with errno
// set) and holds it for removal on interruption in the same step: the
// handlers are in place before the file exists, and an interruption that
// lands in between waits, blocked, until the file is held.
template <typename Create>
File CreateHeld(const Folder* folder, const std::string& name, Create create) {
  // Installing the handlers before blocking means a signal delivered after the unblock finds
  // OnInterrupt in place.
  InstallInterruptHandlers();
  sigset_t interruptions, before;
  sigemptyset(&interruptions);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&interruptions, s);
  // Signals arriving while blocked stay pending until the old mask returns below. By then the file
  // is held, so the handler removes it.
  sigprocmask(SIG_BLOCK, &interruptions, &before);
  const int fd = create();
  // Saved before HoldTemporary and sigprocmask, so the caller sees create's errno.
  const int error = errno;
  if (fd >= 0) HoldTemporary(folder, name);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return fd < 0 ? File() : File(fd);
}

}  // namespace

// ---- The file qxpack create writes -----------------------------------------

File CreateBeside(const std::string& path, std::string* temporary) {
  *temporary = path + ".qxpack-XXXXXX";
  // mkstemp replaces the six X's in place, so *temporary holds the real name afterwards. A null
  // folder makes the handler resolve the name from the working directory.
  return CreateHeld(nullptr, *temporary, [&] { return mkstemp(temporary->data()); });
}

bool MakeExecutable(const File& file) {
  // The umask can only be read by setting it, so it is set to 0 and put straight back. For
  // example, umask 022 gives mode 0755.
  const mode_t mask = umask(0);
  umask(mask);
  return fchmod(Fd(file), 0777 & ~mask) == 0;
}

bool Replace(const std::string& from, const std::string& to) {
  // rename replaces an existing `to` in one step within a file system and fails across file
  // systems.
  return rename(from.c_str(), to.c_str()) == 0;
}

bool Remove(const std::string& path) {
  return unlink(path.c_str()) == 0;
}

File CreateNameless(const std::string& folder) {
  // Where the file system has no O_TMPFILE: one made under a name that is
  // removed at once, with the interruptions held off in between.
#ifdef O_TMPFILE
  const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return File(fd);
#endif
  sigset_t interruptions, before;
  sigemptyset(&interruptions);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&interruptions, s);
  sigprocmask(SIG_BLOCK, &interruptions, &before);
  // mkostemp fills in the X's. The name is unlinked at once, leaving the descriptor as the only
  // reference.
  std::string name = folder + "/.qxpack-list-XXXXXX";
  const int named = mkostemp(name.data(), O_CLOEXEC);
  const int error = errno;
  if (named >= 0) unlink(name.c_str());
  sigprocmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return named < 0 ? File() : File(named);
}

// ---- Folders written into --------------------------------------------------

bool OpenRoot(const std::string& path, Folder* folder) {
  // O_DIRECTORY refuses a non-folder with ENOTDIR. This descriptor is the base that the *At and
  // *In calls resolve names from.
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  folder->handle = File(fd);
  folder->path = path;
  return true;
}

FolderResult OpenChild(const Folder& parent, const std::string& name, bool create, Folder* child,
                       uint16_t createMode) {
  const int dir = Fd(parent.handle);
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  // O_NOFOLLOW makes a link named here fail instead of being followed.
  int next = openat(dir, name.c_str(), flags);
  if (next < 0 && errno == ENOENT && create) {
    // S_IRWXU lets the owner always enter and fill the new folder: createMode 0555 asks for 0755,
    // which mkdirat then narrows by the umask.
    const mode_t bits = static_cast<mode_t>(createMode & 0777) | S_IRWXU;
    // EEXIST means the folder appeared in between, so it is opened as it stands.
    if (mkdirat(dir, name.c_str(), bits) != 0 && errno != EEXIST) {
      return FolderResult::kNotCreated;
    }
    next = openat(dir, name.c_str(), flags);
  }
  if (next < 0) {
    const int error = errno;
    struct stat st;
    // Checks without following whether the name is a link, so that case is reported apart. errno
    // is restored so ErrorText shows the open's error.
    const bool link =
        fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    errno = error;
    if (link) return FolderResult::kLink;
    return error == ENOTDIR ? FolderResult::kNotAFolder : FolderResult::kFailed;
  }
  child->handle = File(next);
  child->path = parent.path + "/" + name;
  return FolderResult::kOpened;
}

bool StatIn(const Folder& folder, const std::string& name, FileInfo* info) {
  struct stat st;
  // AT_SYMLINK_NOFOLLOW reports a link as kLink rather than its target.
  if (fstatat(Fd(folder.handle), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  Fill(st, info);
  return true;
}

File OpenReadIn(const Folder& folder, const std::string& name, bool keepAccessTime) {
  return OpenReadAt(Fd(folder.handle), name.c_str(), O_NOFOLLOW, keepAccessTime);
}

File CreateTemporaryIn(const Folder& folder, std::string* name) {
  // One generator per process, seeded once and shared by every call.
  static std::mt19937 random(std::random_device{}());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char text[32];
    // Eight hex digits, for example ".qxpack-0000a3f1".
    snprintf(text, sizeof text, ".qxpack-%08x", static_cast<unsigned>(random()));
    File file = CreateHeld(&folder, text, [&] {
      // O_CREAT with O_EXCL fails with EEXIST when the name exists, a link included.
      return openat(Fd(folder.handle), text, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
    });
    if (file.valid()) {
      *name = text;
      return file;
    }
    // Only a name clash retries, up to 100 times; any other error ends the attempts.
    if (errno != EEXIST) break;
  }
  return File();
}

bool RenameIn(const Folder& folder, const std::string& from, const std::string& to) {
  const int dir = Fd(folder.handle);
  // Both names resolve from the same folder descriptor.
  return renameat(dir, from.c_str(), dir, to.c_str()) == 0;
}

bool RemoveIn(const Folder& folder, const std::string& name) {
  return unlinkat(Fd(folder.handle), name.c_str(), 0) == 0;
}

bool Restore(const File& file, const Restored& r) {
  // Times: there is no creation time to set here.
  struct timespec times[2] = {};
  // Whole seconds, with tv_nsec left at 0; index 0 is the access time and index 1 the write time.
  times[0].tv_sec = static_cast<time_t>(r.accessTime);
  times[1].tv_sec = static_cast<time_t>(r.writeTime);
  futimens(Fd(file), times);
  // The mode the archive records, less the umask and never set-id or sticky
  // bits; without one an overwritten file keeps its permission bits.
  // Read-only is the absence of write permission.
  const mode_t mask = umask(0);
  umask(mask);
  // Example with umask 022: nothing recorded and nothing existing gives 0644. A recorded 0755
  // gives 0755, or 0555 when read-only. A recorded 0444 without read-only becomes 0444 plus 0200,
  // which is 0644.
  mode_t mode =
      r.existing && r.existing->mode ? static_cast<mode_t>(*r.existing->mode) : (0666 & ~mask);
  if (r.mode) mode = static_cast<mode_t>(*r.mode & 0777) & ~mask;
  if (r.attributes & kAttributeReadOnly) {
    mode &= ~static_cast<mode_t>(0222);
  } else if (!(mode & 0222)) {
    mode |= static_cast<mode_t>(0222 & ~mask) | S_IWUSR;
  }
  return fchmod(Fd(file), mode) == 0;
}

bool RestoreFolder(const Folder& folder, std::optional<int64_t> writeTime,
                   std::optional<uint16_t> mode) {
  struct timespec times[2] = {};
  // UTIME_OMIT leaves a time untouched: access is never set, and write time only when given.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_nsec = UTIME_OMIT;
  if (writeTime) {
    times[1].tv_sec = static_cast<time_t>(*writeTime);
    times[1].tv_nsec = 0;
  }
  bool done = futimens(Fd(folder.handle), times) == 0;
  if (mode) {
    const mode_t mask = umask(0);
    umask(mask);
    // Both steps run even if the first fails, and the result is false if either failed.
    done = fchmod(Fd(folder.handle), static_cast<mode_t>(*mode & 0777) & ~mask) == 0 && done;
  }
  return done;
}

// ---- Interruption ----------------------------------------------------------

namespace {

// Shared with the signal handler, and -1 when no terminal mode needs restoring.
int g_ttyFd = -1;
struct termios g_ttySaved;
// Read by OnInterrupt, hence volatile sig_atomic_t. The name sits in a fixed buffer because a
// handler cannot safely use std::string.
volatile sig_atomic_t g_temporaryHeld = 0;
int g_temporaryFolder = AT_FDCWD;
char g_temporaryName[PATH_MAX];

void OnInterrupt(int signal) {
  // Restores the terminal, removes a held temporary, then restores the default action and
  // re-raises the signal, so the process ends with that signal's own status.
  if (g_ttyFd >= 0) tcsetattr(g_ttyFd, TCSAFLUSH, &g_ttySaved);
  if (g_temporaryHeld) unlinkat(g_temporaryFolder, g_temporaryName, 0);
  ::signal(signal, SIG_DFL);
  raise(signal);
}

void InstallInterruptHandlers() {
  static bool installed = false;
  // Installs once per process, with an empty sa_mask and no flags.
  if (installed) return;
  installed = true;
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(s, &action, nullptr);
  }
}

}  // namespace

void HoldTemporary(const Folder* folder, const std::string& name) {
  InstallInterruptHandlers();
  // Cleared before the name is rewritten, so a handler running mid-copy never unlinks a
  // half-written name. Names of PATH_MAX bytes or more are not held at all.
  g_temporaryHeld = 0;
  if (name.size() >= sizeof g_temporaryName) return;
  memcpy(g_temporaryName, name.c_str(), name.size() + 1);
  // Stores the folder's descriptor, so that Folder has to stay open while the file is held.
  g_temporaryFolder = folder ? Fd(folder->handle) : AT_FDCWD;
  g_temporaryHeld = 1;
}

void ReleaseTemporary() {
  // After this, an interruption leaves the file in place.
  g_temporaryHeld = 0;
}

// ---- The terminal ----------------------------------------------------------

std::optional<std::string> AskWithoutEcho(const std::string& prompt) {
  // Uses the controlling terminal, so the prompt works even when standard input and output are
  // redirected. Without one, the result is nullopt.
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct termios saved;
  const bool haveMode = tcgetattr(fd, &saved) == 0;
  if (haveMode) {
    InstallInterruptHandlers();
    // The saved mode is stored before g_ttyFd, so the handler never restores a mode that was never
    // read.
    g_ttySaved = saved;
    g_ttyFd = fd;
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ECHONL echoes only the final newline, so the cursor moves on after the hidden input.
    quiet.c_lflag |= ECHONL;
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  ssize_t ignored = write(fd, prompt.data(), prompt.size());
  (void)ignored;
  std::string line;
  bool ended = true;
  char c;
  while (read(fd, &c, 1) == 1) {
    if (c == '\n') {
      ended = false;
      break;
    }
    // Keeps at most 4096 characters but reads on to the newline.
    if (line.size() < 4096) line.push_back(c);
  }
  if (haveMode) {
    tcsetattr(fd, TCSAFLUSH, &saved);
    g_ttyFd = -1;
  }
  close(fd);
  // Drops a trailing carriage return.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // End of input with nothing read gives nullopt, while an empty line ended by Enter gives "".
  if (ended && line.empty()) return std::nullopt;
  return line;
}

bool HaveTerminal() {
  // Only checks that the terminal can be opened.
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace qxpack::host
