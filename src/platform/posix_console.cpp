// SPDX-License-Identifier: BSD-2-Clause
// Console and standard input of the POSIX layer: the standard handles,
// console output, the console mode of standard input over termios, the
// translation of line ends, and the signals that reach a console program.
//
// Standard input reaches the stub the way a Windows console delivers it: a
// line typed in line mode, and any redirected input, has its "\n" line ends
// turned into "\r\n"; in raw mode (line input and echo cleared) the terminal
// sends Enter as "\r" and the bytes pass unchanged. Raw mode keeps signals on.
//
// Signals: SIGINT, SIGQUIT, SIGHUP and SIGTERM call the routine that
// SetConsoleCtrlHandler registered, put the terminal's own mode back and end
// the process as the signal ends it. A stop (Ctrl+Z) gives the terminal its
// own mode while the process is stopped; on continuing, the raw mode comes
// back. At start, standard descriptors that are closed are opened on
// /dev/null (so that no file the stub opens lands on them), and SIGPIPE is
// ignored: output to a reader that has gone fails, as on Windows, and the
// extraction goes on.
#include <fcntl.h>
#include <langinfo.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "platform/posix_internal.h"

namespace posix {

HANDLE stdHandles[3] = {FdToHandle(0), FdToHandle(1), FdToHandle(2)};

}  // namespace posix

using namespace posix;

namespace {

int StdIndex(DWORD which) {
  if (which == STD_INPUT_HANDLE) return 0;
  if (which == STD_OUTPUT_HANDLE) return 1;
  if (which == STD_ERROR_HANDLE) return 2;
  return -1;
}

// Whether each standard handle is a terminal, asked once per handle it is
// given (a console stays a console for the run).
enum TerminalAnswer : signed char { kUnknown = -1, kNo = 0, kYes = 1 };
TerminalAnswer g_stdTerminal[3] = {kUnknown, kUnknown, kUnknown};

bool IsTerminal(HANDLE handle, int fd) {
  for (int i = 0; i < 3; ++i) {
    if (handle != stdHandles[i]) continue;
    if (g_stdTerminal[i] == kUnknown) g_stdTerminal[i] = isatty(fd) ? kYes : kNo;
    return g_stdTerminal[i] == kYes;
  }
  return isatty(fd) != 0;
}

// ---- console mode on standard input ---------------------------------------

constexpr DWORD kDefaultInputMode = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;

struct TerminalState {
  bool saved = false;    // `original` holds the terminal's own mode
  bool changed = false;  // the terminal is not in its own mode now
  int fd = -1;           // the terminal whose mode was saved
  struct termios original {};
  struct termios applied {};  // the mode SetConsoleMode set last
  DWORD mode = kDefaultInputMode;
} g_terminal;

// The routine SetConsoleCtrlHandler registered.
volatile PHANDLER_ROUTINE g_ctrlRoutine = nullptr;

bool InRawMode() {
  return (g_terminal.mode & (ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) !=
         (ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT);
}

// Puts the mode SetConsoleMode set back on the terminal, when it is not in
// its own mode and this process is in the foreground (a background process
// leaves it alone until it is brought forward).
void ReapplyTerminal() {
  if (!g_terminal.saved || !InRawMode()) return;
  if (tcgetpgrp(g_terminal.fd) != getpgrp()) return;
  if (tcsetattr(g_terminal.fd, TCSANOW, &g_terminal.applied) == 0) g_terminal.changed = true;
}

void OnInterrupt(int signalNumber) {
  const DWORD event = signalNumber == SIGINT    ? CTRL_C_EVENT
                      : signalNumber == SIGQUIT ? CTRL_BREAK_EVENT
                                                : CTRL_CLOSE_EVENT;
  const PHANDLER_ROUTINE routine = g_ctrlRoutine;
  if (routine && routine(event)) return;  // handled: the run goes on
  RestoreTerminal();
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);  // delivered when the handler returns
}

// Ctrl+Z: the terminal gets its own mode back, the process stops, and once
// it continues the raw mode is put back.
void OnStop(int signalNumber) {
  const int savedErrno = errno;
  RestoreTerminal();
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signalNumber);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);  // stops here until continued
  struct sigaction action {};
  action.sa_handler = OnStop;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(signalNumber, &action, nullptr);
  ReapplyTerminal();
  errno = savedErrno;
}

// Continued after any stop (also one that could not be caught).
void OnContinue(int) {
  const int savedErrno = errno;
  ReapplyTerminal();
  errno = savedErrno;
}

void InstallSignalHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct {
    int number;
    void (*handler)(int);
  } const handlers[] = {{SIGINT, OnInterrupt},  {SIGQUIT, OnInterrupt}, {SIGHUP, OnInterrupt},
                        {SIGTERM, OnInterrupt}, {SIGTSTP, OnStop},      {SIGCONT, OnContinue}};
  for (const auto& h : handlers) {
    struct sigaction action {};
    action.sa_handler = h.handler;
    action.sa_flags = h.handler == OnInterrupt ? 0 : SA_RESTART;
    sigemptyset(&action.sa_mask);
    // Interruptions wait while a stop or a continuation is handled.
    if (h.handler != OnInterrupt) {
      sigaddset(&action.sa_mask, SIGINT);
      sigaddset(&action.sa_mask, SIGQUIT);
      sigaddset(&action.sa_mask, SIGHUP);
      sigaddset(&action.sa_mask, SIGTERM);
    }
    sigaction(h.number, &action, nullptr);
  }
  atexit(RestoreTerminal);
}

// Before the stub runs: no standard descriptor is left closed, and a reader
// that goes away ends no process.
struct StandardSetup {
  StandardSetup() {
    for (int fd = 0; fd <= 2; ++fd) {
      if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
        // The lowest free descriptor: this one.
        if (open("/dev/null", O_RDWR) != fd) break;
      }
    }
    signal(SIGPIPE, SIG_IGN);
  }
} g_standardSetup;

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

}  // namespace

namespace posix {

void RestoreTerminal() {
  if (g_terminal.saved && g_terminal.changed) {
    tcsetattr(g_terminal.fd, TCSANOW, &g_terminal.original);
    g_terminal.changed = false;
  }
}

#ifdef QX_PLATFORM_HOOKS
void ForgetHeldInput() {
  g_input = InputState{};
}
#endif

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

}  // namespace posix

HANDLE GetStdHandle(DWORD which) {
  int i = StdIndex(which);
  return i < 0 ? INVALID_HANDLE_VALUE : stdHandles[i];
}

BOOL SetStdHandle(DWORD which, HANDLE handle) {
  int i = StdIndex(which);
  if (i < 0) return FALSE;
  stdHandles[i] = handle;
  g_stdTerminal[i] = kUnknown;
  return TRUE;
}

BOOL WriteConsoleA(HANDLE console, const void* buffer, DWORD toWrite, LPDWORD written, LPVOID) {
  if (written) *written = 0;
  int fd = HandleToFd(console);
  // Console output reaches a terminal only, never a redirected output.
  if (!ValidFd(fd) || !IsTerminal(console, fd)) {
    lastError = ENOTTY;
    return FALSE;
  }
  return WriteFile(console, buffer, toWrite, written, nullptr);
}

UINT GetConsoleOutputCP() {
  return 0;
}

BOOL SetConsoleOutputCP(UINT) {
  lastError = ENOTTY;
  return FALSE;
}

UINT GetACP() {
  const char* codeset = nl_langinfo(CODESET);
  return strcmp(codeset, "UTF-8") == 0 ? 65001 : 0;
}

DWORD GetConsoleProcessList(LPDWORD, DWORD) {
  lastError = ENOTTY;
  return 0;
}

HWND GetConsoleWindow() {
  return nullptr;
}

BOOL IsWindowVisible(HWND) {
  return FALSE;
}

BOOL GetConsoleMode(HANDLE console, LPDWORD mode) {
  int fd = HandleToFd(console);
  if (!ValidFd(fd) || !IsTerminal(console, fd)) {
    lastError = ENOTTY;
    return FALSE;
  }
  // Output handles report a fixed mode; the input mode is what was set last.
  *mode = (console == stdHandles[0]) ? g_terminal.mode : 0x3;
  return TRUE;
}

BOOL SetConsoleMode(HANDLE console, DWORD mode) {
  int fd = HandleToFd(console);
  if (!ValidFd(fd) || !isatty(fd)) {
    lastError = ENOTTY;
    return FALSE;
  }
  if (console != stdHandles[0]) return TRUE;
  if (!g_terminal.saved) {
    if (tcgetattr(fd, &g_terminal.original) != 0) {
      SetErrorFromErrno();
      return FALSE;
    }
    g_terminal.saved = true;
    g_terminal.fd = fd;
    InstallSignalHandlers();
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
  g_terminal.applied = t;
  g_terminal.mode = mode;
  g_terminal.changed = InRawMode();
  return TRUE;
}

namespace {

sigset_t InterruptionSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGQUIT);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void DeferInterruptions() {
  const sigset_t set = InterruptionSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void AllowInterruptions() {
  const sigset_t set = InterruptionSignals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE routine, BOOL add) {
  if (!add) {
    if (g_ctrlRoutine == routine) g_ctrlRoutine = nullptr;
    return TRUE;
  }
  g_ctrlRoutine = routine;
  InstallSignalHandlers();
  return TRUE;
}
