// SPDX-License-Identifier: BSD-2-Clause
// Process and modules of the POSIX layer: the command line, the own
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
