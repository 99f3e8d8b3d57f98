// SPDX-License-Identifier: BSD-2-Clause
// Process and modules of the POSIX layer: the arguments, the own
// executable, memory, errors and the exit.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/posix_internal.h"

namespace posix {

DWORD lastError = 0;

}  // namespace posix

using namespace posix;

namespace {

// The arguments main received.
struct GivenArgumentList {
  int count;
  char** list;
} g_given;

}  // namespace

void KeepGivenArguments(int count, char** list) {
  g_given = GivenArgumentList{count, list};
}

char** GivenArguments(int* count) {
  *count = g_given.count;
  return g_given.list;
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
    lastError = ENAMETOOLONG;
    return size;
  }
  name[r] = 0;
  return static_cast<DWORD>(r);
}

HMODULE OwnModule() {
  static char self;
  return reinterpret_cast<HMODULE>(&self);
}

DWORD FormatMessageA(DWORD, LPCVOID, DWORD id, DWORD, LPSTR buffer, DWORD size, void*) {
  // System texts end with a line break, as Windows writes them.
  if (size == 0) return 0;
  const char* text = strerror(static_cast<int>(id));
  DWORD n = 0;
  for (const char* c = text; *c && n < size - 1; ++c) buffer[n++] = *c;
  for (const char* c = "\r\n"; *c && n < size - 1; ++c) buffer[n++] = *c;
  buffer[n] = 0;
  return n;
}

DWORD GetLastError(void) {
  return lastError;
}

void SetLastError(DWORD code) {
  lastError = code;
}

HLOCAL LocalAlloc(UINT, SIZE_T bytes) {
#ifdef QX_PLATFORM_HOOKS
  if (!HookAllocation(bytes)) {
    lastError = ENOMEM;
    return nullptr;
  }
#endif
  // Every block is zero-filled; a block of 0 bytes is still a valid block.
  void* p = calloc(1, bytes ? bytes : 1);
  if (!p) lastError = ENOMEM;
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
