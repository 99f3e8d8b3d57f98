// SPDX-License-Identifier: BSD-2-Clause
// Text of the POSIX layer: the message table, formatting, string helpers and
// the code page's character stepping, which follows the user's locale.
#include <limits.h>
#include <locale.h>
#include <stdarg.h>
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

namespace {

// What wsprintfA writes at most, terminator included, as on Windows.
constexpr int kFormatLimit = 1024;

struct FormatOutput {
  char* buffer;
  int length;
  void Put(char c) {
    if (length < kFormatLimit - 1) buffer[length++] = c;
  }
  void Pad(int count, char c) {
    for (; count > 0; --count) Put(c);
  }
};

// The flags, width, precision and size of one conversion: what stands
// between its '%' and its letter.
struct Conversion {
  bool left = false;
  bool zeros = false;
  int width = 0;
  int precision = -1;
  bool isLong = false;
};

// Reads a conversion's flags, width, precision and size from `f` (just
// behind the '%'); returns where its letter stands.
const char* ParseConversion(const char* f, Conversion* c) {
  for (;; ++f) {
    if (*f == '-') {
      c->left = true;
    } else if (*f == '0') {
      c->zeros = true;
    } else {
      break;
    }
  }
  while (*f >= '0' && *f <= '9') c->width = c->width * 10 + (*f++ - '0');
  if (*f == '.') {
    c->precision = 0;
    while (*++f >= '0' && *f <= '9') c->precision = c->precision * 10 + (*f - '0');
  }
  if (*f == 'l' || *f == 'h') c->isLong = *f++ == 'l';
  return f;
}

// Writes `value` in `base` into the digits that end at `end`; returns the
// first of them.
char* PutDigits(unsigned long value, unsigned base, bool upper, char* end) {
  const char* symbols = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char* p = end;
  do {
    *--p = symbols[value % base];
    value /= base;
  } while (value != 0);
  return p;
}

// One converted field, `length` bytes of `text` behind a sign where
// `negative`, padded to the conversion's width.
void PutField(FormatOutput& out, const Conversion& c, const char* text, int length, bool negative) {
  const int filled = length + (negative ? 1 : 0);
  if (!c.left && !c.zeros) out.Pad(c.width - filled, ' ');
  if (negative) out.Put('-');
  if (!c.left && c.zeros) out.Pad(c.width - filled, '0');
  for (int i = 0; i < length; ++i) out.Put(text[i]);
  if (c.left) out.Pad(c.width - filled, ' ');
}

}  // namespace

// The conversions of the Windows call, written here rather than by the C
// library's printf: %[-][0][width][.precision][l|h] with c, d, i, u, x, X
// and s, and %% for a percent sign.
int wsprintfA(LPSTR buffer, LPCSTR format, ...) {
  va_list args;
  va_start(args, format);
  FormatOutput out{buffer, 0};
  for (const char* f = format; *f; ++f) {
    if (*f != '%') {
      out.Put(*f);
      continue;
    }
    const char* start = f;
    Conversion c;
    f = ParseConversion(f + 1, &c);
    char digits[24];
    const char* text = digits;
    int length = 0;
    bool negative = false;
    switch (*f) {
      case '%':
        out.Put('%');
        continue;
      case 'c':
        digits[0] = static_cast<char>(va_arg(args, int));
        length = 1;
        break;
      case 's':
        text = va_arg(args, const char*);
        if (!text) text = "(null)";
        while (text[length] && (c.precision < 0 || length < c.precision)) ++length;
        break;
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X': {
        unsigned long value;
        if (*f == 'd' || *f == 'i') {
          const long v = c.isLong ? va_arg(args, long) : va_arg(args, int);
          negative = v < 0;
          value = negative ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
        } else {
          value = c.isLong ? va_arg(args, unsigned long) : va_arg(args, unsigned int);
        }
        const unsigned base = (*f == 'x' || *f == 'X') ? 16 : 10;
        text = PutDigits(value, base, *f == 'X', digits + sizeof digits);
        length = static_cast<int>(digits + sizeof digits - text);
        break;
      }
      default:
        // Not a conversion: written as it stands.
        for (const char* p = start; p <= f && *p; ++p) out.Put(*p);
        if (!*f) --f;
        continue;
    }
    PutField(out, c, text, length, negative);
  }
  va_end(args);
  buffer[out.length] = 0;
  return out.length;
}

LPSTR lstrcpyA(LPSTR destination, LPCSTR source) {
  return strcpy(destination, source);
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
