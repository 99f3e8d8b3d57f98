// SPDX-License-Identifier: BSD-2-Clause
/* A Windows program for the end-to-end tests: starts the command line that
   follows its first argument with standard handles a Windows launcher may
   give, waits for it, and ends with its exit code. The first argument says
   which handles:
     null      STARTF_USESTDHANDLES with null input, output and error
     invalid   STARTF_USESTDHANDLES with INVALID_HANDLE_VALUE for all three
     detached  DETACHED_PROCESS (no console at all) and null handles
     gone      output and error are the writing end of a pipe whose reading
               end is closed before the command starts (a reader that has
               gone); input is null
   It prints nothing itself. Exit codes of its own: 120 for a wrong command
   line, 121 when a pipe cannot be made, 122 when the command cannot be
   started. */
#include <windows.h>

/* The text behind the first blank outside quotes (a program's name or one
   argument), with the blanks after it skipped. */
static const wchar_t* Behind(const wchar_t* line) {
  int quoted = 0;
  for (; *line && (quoted || *line != L' '); ++line) {
    if (*line == L'"') quoted = !quoted;
  }
  while (*line == L' ') ++line;
  return line;
}

/* Whether `text` starts with the argument `word`. */
static int Is(const wchar_t* text, const wchar_t* word) {
  for (; *word; ++text, ++word) {
    if (*text != *word) return 0;
  }
  return *text == L' ' || *text == 0;
}

int main(void) {
  const wchar_t* mode = Behind(GetCommandLineW());
  const wchar_t* rest = Behind(mode);
  if (!*rest) return 120;
  wchar_t command[1024];
  lstrcpynW(command, rest, 1024);

  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  DWORD flags = 0;
  BOOL inherit = FALSE;
  if (Is(mode, L"invalid")) {
    startup.hStdInput = startup.hStdOutput = startup.hStdError = INVALID_HANDLE_VALUE;
  } else if (Is(mode, L"detached")) {
    flags = DETACHED_PROCESS;
  } else if (Is(mode, L"gone")) {
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, NULL, TRUE};
    HANDLE reading, writing;
    if (!CreatePipe(&reading, &writing, &inheritable, 0)) return 121;
    CloseHandle(reading);
    startup.hStdOutput = startup.hStdError = writing;
    inherit = TRUE;
  } else if (!Is(mode, L"null")) {
    return 120;
  }
  PROCESS_INFORMATION process;
  if (!CreateProcessW(NULL, command, NULL, NULL, inherit, flags, NULL, NULL, &startup, &process)) {
    return 122;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  return (int)code;
}
