// SPDX-License-Identifier: BSD-2-Clause
// Files and folders of the POSIX layer: opening, reading, writing and
// positioning files, their attributes and times, and folders.
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix_internal.h"

using namespace posix;

namespace {

// Pipes, sockets and devices are neither files nor folders: they carry the
// device attribute.
DWORD AttributesOf(const struct stat& st) {
  const DWORD readOnly = (st.st_mode & 0222) ? 0 : FILE_ATTRIBUTE_READONLY;
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY | readOnly;
  if (!S_ISREG(st.st_mode)) return FILE_ATTRIBUTE_DEVICE | readOnly;
  return readOnly ? readOnly : FILE_ATTRIBUTE_NORMAL;
}

// The permission bits of a file CreateFileA creates, less the umask: its
// owner's alone, until its own mode is set through its handle.
constexpr mode_t kCreatedMode = 0600;

// The umask, read once: the stub never changes it.
mode_t g_umask;
bool g_umaskRead = false;

mode_t ProcessUmask() {
  if (!g_umaskRead) {
    g_umask = umask(0);
    umask(g_umask);
    g_umaskRead = true;
  }
  return g_umask;
}

// Permission bits with the attributes applied: read-only is the absence of
// write permission, and a file that is not read-only can be written (by its
// owner at least). Other attributes have no place here and are ignored.
mode_t WithAttributes(mode_t mode, DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return mode;
  if (attributes & FILE_ATTRIBUTE_READONLY) return mode & ~static_cast<mode_t>(0222);
  if (!(mode & 0222)) mode |= static_cast<mode_t>(0222 & ~ProcessUmask()) | S_IWUSR;
  return mode;
}

// The current folder as GetCurrentDirectoryA last gave it: its path and a
// descriptor of the folder itself, kept above the standard descriptors.
char g_root[4096];
size_t g_rootLength;
int g_rootFd = -1;

void KeepRoot(const char* path, size_t length) {
  if (g_rootFd >= 0) close(g_rootFd);
  g_rootFd = -1;
  const int fd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  g_rootFd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  memcpy(g_root, path, length + 1);
  g_rootLength = length;
}

// The folder that holds what `name` names, entered without following a
// symbolic link anywhere below the current folder (from the root of the
// file system for a path elsewhere); *leaf receives the last component.
// Names are changed in it with the *at calls, so that a folder swapped for
// a link cannot send them elsewhere. Returns a descriptor to close, or -1
// with the error set. Safe in a signal handler.
int OpenParent(const char* name, const char** leaf) {
  const char* p = name;
  int folder;
  if (g_rootFd >= 0 && strncmp(name, g_root, g_rootLength) == 0 &&
      (name[g_rootLength] == '/' || g_root[g_rootLength - 1] == '/')) {
    folder = fcntl(g_rootFd, F_DUPFD_CLOEXEC, 3);
    p += g_rootLength;
  } else {
    folder = open(name[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  if (folder < 0) {
    SetErrorFromErrno();
    return -1;
  }
  for (;;) {
    while (*p == '/') ++p;
    const char* end = strchr(p, '/');
    if (end == nullptr) break;
    char part[NAME_MAX + 1];
    const size_t length = static_cast<size_t>(end - p);
    if (length > NAME_MAX) {
      close(folder);
      lastError = ENAMETOOLONG;
      return -1;
    }
    memcpy(part, p, length);
    part[length] = 0;
    const int next = openat(folder, part, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) SetErrorFromErrno();
    close(folder);
    if (next < 0) return -1;
    folder = next;
    p = end;
  }
  *leaf = p;
  return folder;
}

// One *at call (`call(folder, leaf)`, 0 on success) on what `name` names,
// in its folder entered as OpenParent enters it. Safe in a signal handler.
template <typename Call>
BOOL InParent(const char* name, Call call) {
  const char* leaf;
  const int folder = OpenParent(name, &leaf);
  if (folder < 0) return FALSE;
  const int r = call(folder, leaf);
  if (r != 0) SetErrorFromErrno();
  close(folder);
  return r == 0 ? TRUE : FALSE;
}

BOOL ChangeMode(int folder, const char* leaf, mode_t mode) {
  if (fchmodat(folder, leaf, mode, 0) != 0) {
    SetErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}

}  // namespace

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED) {
  int fd = HandleToFd(file);
  DWORD done = 0;
  if (read) *read = 0;
  if (!ValidFd(fd)) {
    lastError = EBADF;
    return FALSE;
  }
  if (file == stdHandles[0]) {
    BOOL ok = ReadStandardInput(fd, static_cast<char*>(buffer), toRead, &done) ? TRUE : FALSE;
    if (read) *read = done;
    return ok;
  }
  // Files: read until the count is met or the file ends.
  char* out = static_cast<char*>(buffer);
  while (done < toRead) {
    ssize_t r = ::read(fd, out + done, toRead - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      SetErrorFromErrno();
      if (read) *read = done;
      return FALSE;
    }
    if (r == 0) break;
    done += static_cast<DWORD>(r);
  }
  if (read) *read = done;
  return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED) {
  int fd = HandleToFd(file);
  DWORD done = 0;
  if (written) *written = 0;
  if (!ValidFd(fd)) {
    lastError = EBADF;
    return FALSE;
  }
  const char* in = static_cast<const char*>(buffer);
  while (done < toWrite) {
    ssize_t r = ::write(fd, in + done, toWrite - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      SetErrorFromErrno();
      if (written) *written = done;
      return FALSE;
    }
    done += static_cast<DWORD>(r);
  }
  if (written) *written = done;
  return TRUE;
}

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD, HANDLE) {
  if ((access & GENERIC_WRITE) || disposition != OPEN_EXISTING) QX_HOOK_WRITE("CreateFileA", name);
  int flags = O_CLOEXEC;
  if ((access & GENERIC_READ) && (access & GENERIC_WRITE)) {
    flags |= O_RDWR;
  } else if (access & GENERIC_WRITE) {
    flags |= O_WRONLY;
  } else {
    flags |= O_RDONLY;
  }
  switch (disposition) {
    case CREATE_NEW:
      flags |= O_CREAT | O_EXCL;
      break;
    case CREATE_ALWAYS:
      flags |= O_CREAT | O_TRUNC;
      break;
    case OPEN_ALWAYS:
      flags |= O_CREAT;
      break;
    case TRUNCATE_EXISTING:
      flags |= O_TRUNC;
      break;
    case OPEN_EXISTING:
    default:
      break;
  }
  int fd;
  if (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) {
    // Written: through no link on the way to it.
    const char* leaf;
    const int folder = OpenParent(name, &leaf);
    if (folder < 0) return INVALID_HANDLE_VALUE;
    fd = openat(folder, leaf, flags, kCreatedMode);
    if (fd < 0) SetErrorFromErrno();
    close(folder);
  } else {
    fd = open(name, flags, kCreatedMode);
    if (fd < 0) SetErrorFromErrno();
  }
  if (fd < 0) return INVALID_HANDLE_VALUE;
  // Folders are not files here, as on Windows (a file just created is none).
  struct stat st;
  if (!(flags & O_EXCL) && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    lastError = EISDIR;
    return INVALID_HANDLE_VALUE;
  }
  return FdToHandle(fd);
}

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method) {
  int fd = HandleToFd(file);
  if (!ValidFd(fd)) {
    lastError = EBADF;
    return INVALID_SET_FILE_POINTER;
  }
  int64_t move = distanceHigh
                     ? static_cast<int64_t>(
                           (static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                           static_cast<uint32_t>(distance))
                     : static_cast<int64_t>(distance);
  off_t base;
  if (method == FILE_BEGIN) {
    base = 0;
  } else if (method == FILE_CURRENT) {
    base = lseek(fd, 0, SEEK_CUR);
  } else if (method == FILE_END) {
    base = lseek(fd, 0, SEEK_END);
  } else {
    lastError = EINVAL;
    return INVALID_SET_FILE_POINTER;
  }
  if (base < 0) {
    SetErrorFromErrno();
    return INVALID_SET_FILE_POINTER;
  }
  int64_t target = static_cast<int64_t>(base) + move;
  // A position before the start fails; without a high part, so does one that
  // does not fit in 32 bits.
  if (target < 0 || (!distanceHigh && target > 0xFFFFFFFFLL)) {
    lastError = EINVAL;
    return INVALID_SET_FILE_POINTER;
  }
  if (lseek(fd, static_cast<off_t>(target), SEEK_SET) < 0) {
    SetErrorFromErrno();
    return INVALID_SET_FILE_POINTER;
  }
  if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(target) >> 32);
  lastError = 0;
  return static_cast<DWORD>(target);
}

BOOL CloseHandle(HANDLE handle) {
  int fd = HandleToFd(handle);
  if (!ValidFd(fd) || close(fd) != 0) {
    if (ValidFd(fd)) {
      SetErrorFromErrno();
    } else {
      lastError = EBADF;
    }
    return FALSE;
  }
  return TRUE;
}

BOOL DeleteFileA(LPCSTR name) {
  QX_HOOK_WRITE("DeleteFileA", name);
  return InParent(name, [](int folder, const char* leaf) { return unlinkat(folder, leaf, 0); });
}

BOOL SetFileTime(HANDLE file, const FILETIME*, const FILETIME* access, const FILETIME* write) {
  // The creation time has no place on POSIX file systems and is dropped.
  int fd = HandleToFd(file);
  struct timespec times[2];
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_nsec = UTIME_OMIT;
  if (access) times[0] = ToTimespec(*access);
  if (write) times[1] = ToTimespec(*write);
  if (!ValidFd(fd) || futimens(fd, times) != 0) {
    SetErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}

DWORD GetFileAttributesA(LPCSTR name) {
  struct stat st;
  if (stat(name, &st) != 0) {
    SetErrorFromErrno();
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(st);
}

BOOL SetFileAttributesA(LPCSTR name, DWORD attributes) {
  QX_HOOK_WRITE("SetFileAttributesA", name);
  const char* leaf;
  const int folder = OpenParent(name, &leaf);
  if (folder < 0) return FALSE;
  struct stat st;
  BOOL done = TRUE;
  if (fstatat(folder, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    SetErrorFromErrno();
    done = FALSE;
  } else if (!S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode) && st.st_nlink > 1) {
    lastError = EMLINK;
    done = FALSE;
  } else if (!S_ISLNK(st.st_mode)) {
    const mode_t mode = WithAttributes(st.st_mode & 07777, attributes);
    if (mode != (st.st_mode & 07777)) done = ChangeMode(folder, leaf, mode);
  }
  close(folder);
  return done;
}

BOOL SetUnixModeOfHandle(HANDLE file, DWORD mode, DWORD attributes) {
  const int fd = HandleToFd(file);
  const mode_t target =
      WithAttributes(static_cast<mode_t>(mode & 0777) & ~ProcessUmask(), attributes);
  if (!ValidFd(fd) || fchmod(fd, target) != 0) {
    SetErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}

BOOL GetFileAttributesExA(LPCSTR name, GET_FILEEX_INFO_LEVELS, LPVOID information) {
  struct stat st;
  if (stat(name, &st) != 0) {
    SetErrorFromErrno();
    return FALSE;
  }
  auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(information);
  data->dwFileAttributes = AttributesOf(st);
  data->ftCreationTime = ToFileTime(st.st_ctim);
  data->ftLastAccessTime = ToFileTime(st.st_atim);
  data->ftLastWriteTime = ToFileTime(st.st_mtim);
  data->nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_size) >> 32);
  data->nFileSizeLow = static_cast<DWORD>(st.st_size);
  return TRUE;
}

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
  char path[4096];
  if (!getcwd(path, sizeof path)) {
    SetErrorFromErrno();
    return 0;
  }
  DWORD length = static_cast<DWORD>(strlen(path));
  // As on Windows: a buffer too small gets nothing and the size it needs.
  if (length + 1 > size) return length + 1;
  memcpy(buffer, path, length + 1);
  KeepRoot(path, length);
  return length;
}

BOOL SetCurrentDirectoryA(LPCSTR name) {
  const int fd = open(name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    SetErrorFromErrno();
    return FALSE;
  }
  const int r = fchdir(fd);
  if (r != 0) SetErrorFromErrno();
  close(fd);
  return r == 0 ? TRUE : FALSE;
}

BOOL CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES) {
  return CreateDirectoryWithModeA(name, 0777);
}

BOOL CreateDirectoryWithModeA(LPCSTR name, DWORD mode) {
  QX_HOOK_WRITE("CreateDirectoryA", name);
  const mode_t bits = static_cast<mode_t>(mode & 0777) | S_IRWXU;
  return InParent(name,
                  [bits](int folder, const char* leaf) { return mkdirat(folder, leaf, bits); });
}

HANDLE OpenDirectoryA(LPSTR name, LPSTR) {
  // (Opened for reading: what changes it goes through the handle.)
  const char* leaf;
  const int folder = OpenParent(name, &leaf);
  if (folder < 0) return INVALID_HANDLE_VALUE;
  const int fd = openat(folder, leaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) SetErrorFromErrno();
  close(folder);
  return fd < 0 ? INVALID_HANDLE_VALUE : FdToHandle(fd);
}

BOOL MoveFileExA(LPCSTR existing, LPCSTR name, DWORD flags) {
  QX_HOOK_WRITE("MoveFileExA", existing);
  QX_HOOK_WRITE("MoveFileExA", name);
  // Only a regular file (or a symbolic link, which is replaced itself) is
  // replaced: a folder, pipe, socket or device keeps its place.
  const char* fromLeaf;
  const char* toLeaf;
  const int from = OpenParent(existing, &fromLeaf);
  if (from < 0) return FALSE;
  const int to = OpenParent(name, &toLeaf);
  if (to < 0) {
    close(from);
    return FALSE;
  }
  BOOL done = TRUE;
  struct stat st;
  if (fstatat(to, toLeaf, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      (!(flags & MOVEFILE_REPLACE_EXISTING) || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))) {
    lastError = S_ISDIR(st.st_mode) ? EISDIR : EEXIST;
    done = FALSE;
  } else if (renameat(from, fromLeaf, to, toLeaf) != 0) {
    SetErrorFromErrno();
    done = FALSE;
  }
  close(from);
  close(to);
  return done;
}
