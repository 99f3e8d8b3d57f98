// The stub's Win32 services on POSIX systems.
//
// Handles are file descriptors (handle = descriptor + 1, so that a null
// handle is no descriptor and INVALID_HANDLE_VALUE stays -1). Error codes are
// errno values and the system texts those of strerror. File times are the
// 64-bit Windows count of 100 ns intervals since 1601, converted here.
//
// Standard input reaches the stub the way a Windows console delivers it: a
// line typed in line mode, and any redirected input, has its "\n" line ends
// turned into "\r\n"; in raw mode (line input and echo cleared) the terminal
// sends Enter as "\r" and the bytes pass unchanged. Raw mode keeps signals on,
// and the terminal's own mode is put back at exit and on SIGINT, SIGTERM and
// SIGHUP.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <locale.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <wchar.h>

#include "platform/platform.h"
#include "platform/testing.h"

namespace {

constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;

DWORD g_lastError = 0;

void SetErrorFromErrno() {
  g_lastError = static_cast<DWORD>(errno);
}

int HandleToFd(HANDLE handle) {
  return static_cast<int>(reinterpret_cast<intptr_t>(handle)) - 1;
}

HANDLE FdToHandle(int fd) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd) + 1);
}

bool ValidFd(int fd) {
  return fd >= 0;
}

// The locale decides how CharNextA steps; the stub takes the user's.
struct LocaleSetup {
  LocaleSetup() { setlocale(LC_CTYPE, ""); }
} g_localeSetup;

// ---- standard handles ----------------------------------------------------

HANDLE g_stdHandles[3] = {FdToHandle(0), FdToHandle(1), FdToHandle(2)};

int StdIndex(DWORD which) {
  if (which == STD_INPUT_HANDLE) return 0;
  if (which == STD_OUTPUT_HANDLE) return 1;
  if (which == STD_ERROR_HANDLE) return 2;
  return -1;
}

// ---- console mode on standard input ---------------------------------------

constexpr DWORD kDefaultInputMode = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;

struct TerminalState {
  bool saved = false;    // `original` holds the terminal's own mode
  bool changed = false;  // the terminal is not in its own mode now
  int fd = -1;           // the terminal whose mode was saved
  struct termios original {};
  DWORD mode = kDefaultInputMode;
} g_terminal;

void RestoreTerminal() {
  if (g_terminal.saved && g_terminal.changed) {
    tcsetattr(g_terminal.fd, TCSANOW, &g_terminal.original);
    g_terminal.changed = false;
  }
}

void RestoreTerminalAndRaise(int signalNumber) {
  RestoreTerminal();
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

void InstallRestoreHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  for (int s : signals) {
    struct sigaction action {};
    action.sa_handler = RestoreTerminalAndRaise;
    sigemptyset(&action.sa_mask);
    sigaction(s, &action, nullptr);
  }
  atexit(RestoreTerminal);
}

bool InRawMode() {
  return (g_terminal.mode & (ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) !=
         (ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT);
}

// ---- standard input translation -------------------------------------------

// A read of standard input turns each "\n" that does not follow "\r" into
// "\r\n". Bytes that did not fit the caller's buffer wait in `held`.
struct InputState {
  char held[2];
  DWORD heldCount = 0;
  char previous = 0;
} g_input;

DWORD TakeHeld(char* out, DWORD size) {
  DWORD n = 0;
  while (n < size && g_input.heldCount > 0) {
    out[n++] = g_input.held[0];
    g_input.held[0] = g_input.held[1];
    --g_input.heldCount;
  }
  return n;
}

bool ReadStandardInput(int fd, char* out, DWORD size, DWORD* got) {
  *got = 0;
  if (size == 0) return true;
  DWORD n = TakeHeld(out, size);
  if (n > 0) {
    *got = n;
    return true;
  }
  const bool translate = !(isatty(fd) && InRawMode());
  char raw[256];
  // Each byte may grow into two; read no more than fits.
  size_t want = translate ? (size + 1) / 2 : size;
  if (want > sizeof raw) want = sizeof raw;
  ssize_t r;
  do {
    r = read(fd, raw, want);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    SetErrorFromErrno();
    return false;
  }
  for (ssize_t i = 0; i < r; ++i) {
    char c = raw[i];
    if (translate && c == '\n' && g_input.previous != '\r') {
      if (n < size) {
        out[n++] = '\r';
      } else {
        g_input.held[g_input.heldCount++] = '\r';
      }
    }
    if (n < size) {
      out[n++] = c;
    } else {
      g_input.held[g_input.heldCount++] = c;
    }
    g_input.previous = c;
  }
  *got = n;
  return true;
}

// ---- allocation hooks ------------------------------------------------------

int g_allocationsLeft = -1;
SIZE_T g_largestAllocation = 0;

// ---- write confinement hook --------------------------------------------------

char g_confineRoot[PATH_MAX];  // resolved; empty: no confinement

// Aborts when `name` would reach anything but what lies below the confined
// root. The last component must be a real name, the folder holding it must
// resolve below the root (or be the root), and the target must not be a
// symbolic link. A folder that cannot be resolved does not exist: the call
// fails by itself.
void CheckConfined(const char* call, const char* name) {
  if (!g_confineRoot[0]) return;
  char path[2 * PATH_MAX];
  if (name[0] == '/') {
    snprintf(path, sizeof path, "%s", name);
  } else {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) cwd[0] = 0;
    snprintf(path, sizeof path, "%s/%s", cwd, name);
  }
  size_t length = strlen(path);
  while (length > 1 && path[length - 1] == '/') path[--length] = 0;
  char* slash = strrchr(path, '/');
  const char* last = slash + 1;
  bool inside = strcmp(last, "") != 0 && strcmp(last, ".") != 0 && strcmp(last, "..") != 0;
  if (inside) {
    *slash = 0;
    char resolved[PATH_MAX];
    if (!realpath(path[0] ? path : "/", resolved)) return;
    *slash = '/';
    size_t rootLength = strlen(g_confineRoot);
    inside = strncmp(resolved, g_confineRoot, rootLength) == 0 &&
             (resolved[rootLength] == 0 || resolved[rootLength] == '/');
    struct stat st;
    if (inside && lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) inside = false;
  }
  if (!inside) {
    fprintf(stderr, "%s reaches outside %s: \"%s\"\n", call, g_confineRoot, name);
    abort();
  }
}

// ---- message table ----------------------------------------------------------

struct Message {
  UINT id;
  const char* text;
};

const Message kMessages[] = {
#define QX_MESSAGE(number, text) {number, text},
#include "messages.def"
#undef QX_MESSAGE
};

// ---- times -----------------------------------------------------------------

FILETIME ToFileTime(const struct timespec& t) {
  int64_t count =
      static_cast<int64_t>(t.tv_sec) * 10000000 + t.tv_nsec / 100 + kUnixEpochAsFileTime;
  uint64_t u = static_cast<uint64_t>(count);
  return FILETIME{static_cast<DWORD>(u), static_cast<DWORD>(u >> 32)};
}

struct timespec ToTimespec(const FILETIME& f) {
  int64_t count =
      static_cast<int64_t>((static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime) -
      kUnixEpochAsFileTime;
  int64_t seconds = count / 10000000;
  int64_t rest = count % 10000000;
  if (rest < 0) {
    rest += 10000000;
    --seconds;
  }
  struct timespec t {};
  t.tv_sec = static_cast<time_t>(seconds);
  t.tv_nsec = static_cast<long>(rest * 100);
  return t;
}

DWORD AttributesOf(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) {
    return FILE_ATTRIBUTE_DIRECTORY | ((st.st_mode & 0222) ? 0 : FILE_ATTRIBUTE_READONLY);
  }
  return (st.st_mode & 0222) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

}  // namespace

// ---- test hooks -------------------------------------------------------------

void PlatformFailAllocationsAfter(int count) {
  g_allocationsLeft = count;
}

void PlatformResetInput() {
  g_input = InputState{};
}

HANDLE PlatformHandleFromFd(int fd) {
  return FdToHandle(fd);
}

void PlatformConfineWrites(const char* root) {
  g_confineRoot[0] = 0;
  if (root && !realpath(root, g_confineRoot)) abort();
}

SIZE_T PlatformLargestAllocation() {
  return g_largestAllocation;
}

void PlatformResetLargestAllocation() {
  g_largestAllocation = 0;
}

// ---- standard handles -------------------------------------------------------

HANDLE GetStdHandle(DWORD which) {
  int i = StdIndex(which);
  return i < 0 ? INVALID_HANDLE_VALUE : g_stdHandles[i];
}

BOOL SetStdHandle(DWORD which, HANDLE handle) {
  int i = StdIndex(which);
  if (i < 0) return FALSE;
  g_stdHandles[i] = handle;
  return TRUE;
}

// ---- reading and writing ------------------------------------------------------

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED) {
  int fd = HandleToFd(file);
  DWORD done = 0;
  if (read) *read = 0;
  if (!ValidFd(fd)) {
    g_lastError = EBADF;
    return FALSE;
  }
  if (file == g_stdHandles[0]) {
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
    g_lastError = EBADF;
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

BOOL WriteConsoleA(HANDLE console, const void* buffer, DWORD toWrite, LPDWORD written, LPVOID) {
  if (written) *written = 0;
  int fd = HandleToFd(console);
  // Console output reaches a terminal only, never a redirected output.
  if (!ValidFd(fd) || !isatty(fd)) {
    g_lastError = ENOTTY;
    return FALSE;
  }
  return WriteFile(console, buffer, toWrite, written, nullptr);
}

BOOL GetConsoleMode(HANDLE console, LPDWORD mode) {
  int fd = HandleToFd(console);
  if (!ValidFd(fd) || !isatty(fd)) {
    g_lastError = ENOTTY;
    return FALSE;
  }
  // Output handles report a fixed mode; the input mode is what was set last.
  *mode = (console == g_stdHandles[0]) ? g_terminal.mode : 0x3;
  return TRUE;
}

BOOL SetConsoleMode(HANDLE console, DWORD mode) {
  int fd = HandleToFd(console);
  if (!ValidFd(fd) || !isatty(fd)) {
    g_lastError = ENOTTY;
    return FALSE;
  }
  if (console != g_stdHandles[0]) return TRUE;
  if (!g_terminal.saved) {
    if (tcgetattr(fd, &g_terminal.original) != 0) {
      SetErrorFromErrno();
      return FALSE;
    }
    g_terminal.saved = true;
    g_terminal.fd = fd;
    InstallRestoreHandlers();
  }
  struct termios t = g_terminal.original;
  if (!(mode & ENABLE_LINE_INPUT)) {
    // Keys arrive one by one; Enter arrives as "\r"; signals stay on.
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
  }
  if (!(mode & ENABLE_ECHO_INPUT)) {
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  }
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    SetErrorFromErrno();
    return FALSE;
  }
  g_terminal.mode = mode;
  g_terminal.changed = InRawMode();
  return TRUE;
}

// ---- own executable -----------------------------------------------------------

LPSTR GetCommandLineA(void) {
  // The arguments as the kernel passed them, joined with blanks; an argument
  // that holds a blank or is empty is put in double quotes.
  static char line[32768];
  static bool built = false;
  if (built) return line;
  built = true;
  int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return line;
  static char raw[32768];
  ssize_t total = 0;
  for (;;) {
    ssize_t r = ::read(fd, raw + total, sizeof raw - 1 - static_cast<size_t>(total));
    if (r <= 0) break;
    total += r;
  }
  close(fd);
  size_t out = 0;
  for (ssize_t i = 0; i < total;) {
    const char* arg = raw + i;
    size_t len = strlen(arg);
    bool quote = len == 0 || strchr(arg, ' ') != nullptr;
    if (out + len + 4 >= sizeof line) break;
    if (out > 0) line[out++] = ' ';
    if (quote) line[out++] = '"';
    memcpy(line + out, arg, len);
    out += len;
    if (quote) line[out++] = '"';
    i += static_cast<ssize_t>(len) + 1;
  }
  line[out] = 0;
  return line;
}

DWORD GetModuleFileNameA(HMODULE, LPSTR name, DWORD size) {
  if (size == 0) return 0;
  ssize_t r = readlink("/proc/self/exe", name, size);
  if (r < 0) {
    SetErrorFromErrno();
    name[0] = 0;
    return 0;
  }
  if (static_cast<DWORD>(r) >= size) {
    name[size - 1] = 0;
    g_lastError = ENAMETOOLONG;
    return size;
  }
  name[r] = 0;
  return static_cast<DWORD>(r);
}

HMODULE GetModuleHandleA(LPCSTR) {
  static char self;
  return reinterpret_cast<HMODULE>(&self);
}

// ---- files ------------------------------------------------------------------

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD, HANDLE) {
  if ((access & GENERIC_WRITE) || disposition != OPEN_EXISTING) CheckConfined("CreateFileA", name);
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
  int fd = open(name, flags, 0666);
  if (fd < 0) {
    SetErrorFromErrno();
    return INVALID_HANDLE_VALUE;
  }
  // Folders are not files here, as on Windows.
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    g_lastError = EISDIR;
    return INVALID_HANDLE_VALUE;
  }
  return FdToHandle(fd);
}

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method) {
  int fd = HandleToFd(file);
  if (!ValidFd(fd)) {
    g_lastError = EBADF;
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
    g_lastError = EINVAL;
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
    g_lastError = EINVAL;
    return INVALID_SET_FILE_POINTER;
  }
  if (lseek(fd, static_cast<off_t>(target), SEEK_SET) < 0) {
    SetErrorFromErrno();
    return INVALID_SET_FILE_POINTER;
  }
  if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(target) >> 32);
  g_lastError = 0;
  return static_cast<DWORD>(target);
}

BOOL CloseHandle(HANDLE handle) {
  int fd = HandleToFd(handle);
  if (!ValidFd(fd) || close(fd) != 0) {
    if (ValidFd(fd)) {
      SetErrorFromErrno();
    } else {
      g_lastError = EBADF;
    }
    return FALSE;
  }
  return TRUE;
}

BOOL DeleteFileA(LPCSTR name) {
  CheckConfined("DeleteFileA", name);
  if (unlink(name) != 0) {
    SetErrorFromErrno();
    return FALSE;
  }
  return TRUE;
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
  // Read-only is the absence of write permission; other attributes have no
  // place here and are ignored.
  CheckConfined("SetFileAttributesA", name);
  struct stat st;
  if (stat(name, &st) != 0) {
    SetErrorFromErrno();
    return FALSE;
  }
  mode_t mode = st.st_mode & 07777;
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    mode &= ~static_cast<mode_t>(0222);
  } else if (!(mode & 0222)) {
    mode_t mask = umask(0);
    umask(mask);
    mode |= static_cast<mode_t>(0222 & ~mask) | S_IWUSR;
  }
  if (chmod(name, mode) != 0) {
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
  return length;
}

BOOL CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES) {
  CheckConfined("CreateDirectoryA", name);
  if (mkdir(name, 0777) != 0) {
    SetErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}

// ---- messages and errors -----------------------------------------------------

int LoadStringA(HINSTANCE, UINT id, LPSTR buffer, int size) {
  if (size <= 0) return 0;
  buffer[0] = 0;
  for (const Message& m : kMessages) {
    if (m.id == id) {
      int n = static_cast<int>(strlen(m.text));
      if (n > size - 1) n = size - 1;
      memcpy(buffer, m.text, static_cast<size_t>(n));
      buffer[n] = 0;
      return n;
    }
  }
  return 0;
}

DWORD FormatMessageA(DWORD, LPCVOID, DWORD id, DWORD, LPSTR buffer, DWORD size, void*) {
  // System texts end with a line break, as Windows writes them.
  if (size == 0) return 0;
  int n = snprintf(buffer, size, "%s\r\n", strerror(static_cast<int>(id)));
  if (n < 0) return 0;
  return static_cast<DWORD>(n) < size ? static_cast<DWORD>(n) : size - 1;
}

DWORD GetLastError(void) {
  return g_lastError;
}

void SetLastError(DWORD code) {
  g_lastError = code;
}

// ---- text --------------------------------------------------------------------

int wsprintfA(LPSTR buffer, LPCSTR format, ...) {
  // Windows writes at most 1024 bytes, terminator included.
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buffer, 1024, format, args);
  va_end(args);
  if (n < 0) return 0;
  return n < 1024 ? n : 1023;
}

LPSTR lstrcpyA(LPSTR destination, LPCSTR source) {
  return strcpy(destination, source);
}

LPSTR lstrcatA(LPSTR destination, LPCSTR source) {
  return strcat(destination, source);
}

int lstrlenA(LPCSTR text) {
  return text ? static_cast<int>(strlen(text)) : 0;
}

int lstrcmpA(LPCSTR a, LPCSTR b) {
  return strcmp(a, b);
}

int lstrcmpiA(LPCSTR a, LPCSTR b) {
  return strcasecmp(a, b);
}

LPSTR CharNextA(LPCSTR current) {
  if (*current == 0) return const_cast<LPSTR>(current);
  mbstate_t state{};
  size_t n = mbrlen(current, MB_LEN_MAX, &state);
  // A byte that starts no valid character is stepped over alone.
  if (n == 0 || n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) n = 1;
  return const_cast<LPSTR>(current + n);
}

LPSTR CharPrevA(LPCSTR start, LPCSTR current) {
  if (current <= start) return const_cast<LPSTR>(start);
  LPCSTR p = start;
  for (;;) {
    LPCSTR next = CharNextA(p);
    if (next >= current || next == p) return const_cast<LPSTR>(p);
    p = next;
  }
}

// ---- memory and process -------------------------------------------------------

HLOCAL LocalAlloc(UINT, SIZE_T bytes) {
  if (g_allocationsLeft == 0) {
    g_lastError = ENOMEM;
    return nullptr;
  }
  if (g_allocationsLeft > 0) --g_allocationsLeft;
  if (bytes > g_largestAllocation) g_largestAllocation = bytes;
  // Every block is zero-filled; a block of 0 bytes is still a valid block.
  void* p = calloc(1, bytes ? bytes : 1);
  if (!p) g_lastError = ENOMEM;
  return p;
}

HLOCAL LocalFree(HLOCAL memory) {
  free(memory);
  return nullptr;
}

void ExitProcess(UINT code) {
  RestoreTerminal();
  exit(static_cast<int>(code));
}
