// SPDX-License-Identifier: BSD-2-Clause
// Text of the POSIX layer: the message table, formatting, string helpers and
// the code page's character stepping, which follows the user's locale.
#include <limits.h>
#include <locale.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <wchar.h>

#include "platform/posix_internal.h"

namespace {

// The locale decides how CharNextA steps; the stub takes the user's.
struct LocaleSetup {
  LocaleSetup() { setlocale(LC_CTYPE, ""); }
} g_localeSetup;

struct Message {
  UINT id;
  const char* text;
};

const Message kMessages[] = {
#define QX_MESSAGE(number, text) {number, text},
#include "messages.def"
#undef QX_MESSAGE
};

}  // namespace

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

BOOL IsDBCSLeadByte(BYTE c) {
  if (MB_CUR_MAX != 2) return FALSE;
  mbstate_t state{};
  const char byte = static_cast<char>(c);
  return mbrlen(&byte, 1, &state) == static_cast<size_t>(-2);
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
