// SPDX-License-Identifier: BSD-2-Clause
/* A Windows program for the end-to-end tests: sets its console's output code
   page to 850, runs the command line that follows its own name on the same
   console, waits for it, and then prints the console's output code page as
   "[output-code-page-N]" (no blanks: a console emulator may draw them
   as cursor moves). Its exit code is the command's. */
#include <stdio.h>
#include <windows.h>

int main(void) {
  const wchar_t* line = GetCommandLineW();
  /* Skips the probe's own name (quoted or not) and the blanks behind it. */
  if (*line == L'"') {
    for (++line; *line && *line != L'"'; ++line) {
    }
    if (*line) ++line;
  } else {
    while (*line && *line != L' ') ++line;
  }
  while (*line == L' ') ++line;
  wchar_t command[1024];
  lstrcpynW(command, line, 1024);

  if (!SetConsoleOutputCP(850)) {
    printf("[no console]\n");
    return 101;
  }
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!CreateProcessW(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
    printf("[cannot start: %lu]\n", GetLastError());
    return 102;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  fflush(stdout);
  printf("[output-code-page-%u]\n", GetConsoleOutputCP());
  return (int)code;
}
