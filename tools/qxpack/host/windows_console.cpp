// SPDX-License-Identifier: BSD-2-Clause
// The console on Windows: output in UTF-8 while qxpack runs, Ctrl+C and its
// cleanup, and secrets read without echo.
#include <stdlib.h>
#include <windows.h>

#include "windows_internal.h"

namespace qxpack::host {

using win::Handle;
using win::Utf8;
using win::Wide;

namespace win {
namespace {
UINT g_savedOutputCodePage = 0;
}  // namespace

void RestoreConsole() {
  if (g_savedOutputCodePage != 0) SetConsoleOutputCP(g_savedOutputCodePage);
}

}  // namespace win

void PrepareConsole() {
  // A console shows the UTF-8 bytes qxpack writes as their characters;
  // a pipe or a file receives the bytes as they are.
  const UINT current = GetConsoleOutputCP();
  if (current != 0 && current != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
    win::g_savedOutputCodePage = current;
    atexit(win::RestoreConsole);
  }
}

namespace win {

// ---- Interruption ----------------------------------------------------------

namespace {

// The handler runs on a thread of its own: what it reads is guarded, and
// once it ran no new temporary file is held. It removes the temporary file
// being written (the spool goes by itself: it is deleted on close) and ends
// the process with STATUS_CONTROL_C_EXIT.
CRITICAL_SECTION g_lock;
bool g_interrupted = false;
bool g_temporaryHeld = false;
std::wstring g_temporary;                         // its full path
HANDLE g_temporaryHandle = INVALID_HANDLE_VALUE;  // its handle, when created here
HANDLE g_console = INVALID_HANDLE_VALUE;
DWORD g_consoleMode = 0;

BOOL WINAPI OnControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  EnterCriticalSection(&g_lock);
  g_interrupted = true;
  if (g_console != INVALID_HANDLE_VALUE) SetConsoleMode(g_console, g_consoleMode);
  // Opened for deletion and shared for it: removed by its handle, or by
  // name when held by name.
  if (g_temporaryHeld) {
    if (g_temporaryHandle != INVALID_HANDLE_VALUE) {
      FILE_DISPOSITION_INFO dispose{};
      dispose.DeleteFile = TRUE;
      SetFileInformationByHandle(g_temporaryHandle, FileDispositionInfo, &dispose, sizeof dispose);
      // Gone with its last handle: now, rather than as the process ends.
      CloseHandle(g_temporaryHandle);
    } else {
      DeleteFileW(g_temporary.c_str());
    }
  }
  RestoreConsole();
  // The lock stays held: nothing else is created or renamed. The process
  // ends as an interrupted console program ends.
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;
}

void InstallControlHandler() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  InitializeCriticalSection(&g_lock);
  SetConsoleCtrlHandler(OnControl, TRUE);
}

// Creates a temporary file with `create` and holds it as `path`, with the
// handler kept out in between; invalid once interrupted.
}  // namespace

File CreateHeld(const std::wstring& path, const std::function<HANDLE()>& create) {
  InstallControlHandler();
  EnterCriticalSection(&g_lock);
  File file;
  if (!g_interrupted) {
    file = FromHandle(create());
    if (file.valid()) {
      g_temporary = path;
      g_temporaryHandle = Handle(file);
      g_temporaryHeld = true;
    }
  }
  const DWORD error = GetLastError();
  LeaveCriticalSection(&g_lock);
  SetLastError(error);
  return file;
}

}  // namespace win

using namespace win;

void HoldTemporary(const Folder* folder, const std::string& name) {
  InstallControlHandler();
  EnterCriticalSection(&g_lock);
  g_temporary = FullWide(folder ? SystemPath(folder->path + "\\" + name) : SystemPath(name));
  g_temporaryHandle = INVALID_HANDLE_VALUE;
  g_temporaryHeld = true;
  LeaveCriticalSection(&g_lock);
}

void ReleaseTemporary() {
  InstallControlHandler();
  EnterCriticalSection(&g_lock);
  g_temporaryHeld = false;
  g_temporaryHandle = INVALID_HANDLE_VALUE;
  LeaveCriticalSection(&g_lock);
}

// ---- The terminal ----------------------------------------------------------

namespace {

HANDLE OpenConsole(const wchar_t* name) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

std::optional<std::string> AskWithoutEcho(const std::string& prompt) {
  HANDLE in = OpenConsole(L"CONIN$");
  if (in == INVALID_HANDLE_VALUE) return std::nullopt;
  DWORD saved = 0;
  if (!GetConsoleMode(in, &saved)) {
    CloseHandle(in);
    return std::nullopt;
  }
  HANDLE out = OpenConsole(L"CONOUT$");
  InstallControlHandler();
  EnterCriticalSection(&g_lock);
  g_console = in;
  g_consoleMode = saved;
  LeaveCriticalSection(&g_lock);
  SetConsoleMode(in, (saved | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~ENABLE_ECHO_INPUT);
  const std::wstring shown = Wide(prompt);
  DWORD written = 0;
  if (out != INVALID_HANDLE_VALUE) {
    WriteConsoleW(out, shown.data(), static_cast<DWORD>(shown.size()), &written, nullptr);
  }
  std::wstring line;
  bool ended = true;
  wchar_t buffer[256];
  DWORD n = 0;
  while (ReadConsoleW(in, buffer, 256, &n, nullptr) && n > 0) {
    const std::wstring piece(buffer, n);
    const size_t end = piece.find_first_of(L"\r\n");
    line += piece.substr(0, end);
    if (end != std::wstring::npos) {
      ended = false;
      break;
    }
    if (line.size() > 4096) line.resize(4096);
  }
  if (out != INVALID_HANDLE_VALUE) {
    WriteConsoleW(out, L"\r\n", 2, &written, nullptr);
    CloseHandle(out);
  }
  EnterCriticalSection(&g_lock);
  SetConsoleMode(in, saved);
  g_console = INVALID_HANDLE_VALUE;
  LeaveCriticalSection(&g_lock);
  CloseHandle(in);
  if (ended && line.empty()) return std::nullopt;
  return Utf8(line);
}

bool HaveTerminal() {
  HANDLE in = OpenConsole(L"CONIN$");
  if (in == INVALID_HANDLE_VALUE) return false;
  DWORD mode;
  const bool console = GetConsoleMode(in, &mode) != 0;
  CloseHandle(in);
  return console;
}

}  // namespace qxpack::host
