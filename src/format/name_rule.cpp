// SPDX-License-Identifier: BSD-2-Clause
#include "format/name_rule.h"

#include <stdint.h>

namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// True when the `length` bytes at `from` spell `upper` (an upper-case ASCII
// text of that length) in either case.
bool Spells(const char* from, int length, const char* upper) {
  int i = 0;
  for (; i < length && upper[i] != 0; ++i) {
    if (Upper(from[i]) != upper[i]) return false;
  }
  return i == length && upper[i] == 0;
}

// True when the component [from, to) is a name Windows opens as a device,
// alone or with an extension, trailing dots or blanks: writing to one
// reaches the device, not a file. COM and LPT take a digit 1-9 or a
// superscript 1-3 (in UTF-8, or as the single byte of the Western code
// page).
bool IsDeviceName(const char* from, const char* to) {
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  int length = 0;
  while (from + length < to && from[length] != '.' && from[length] != ' ') ++length;
  for (const char* device : kDevices) {
    if (Spells(from, length, device)) return true;
  }
  if (length < 4 || !(Spells(from, 3, "COM") || Spells(from, 3, "LPT"))) return false;
  const auto* digit = reinterpret_cast<const unsigned char*>(from + 3);
  const auto superscript = [](unsigned char c) { return c == 0xB9 || c == 0xB2 || c == 0xB3; };
  if (length == 4) return (digit[0] >= '1' && digit[0] <= '9') || superscript(digit[0]);
  return length == 5 && digit[0] == 0xC2 && superscript(digit[1]);
}

// Characters no Windows name holds, besides the separators and control
// bytes; ':' would also name a stream of the file in front of it.
bool IsForbiddenOnWindows(char c) {
  switch (c) {
    case '*':
    case '?':
    case '<':
    case '>':
    case '|':
    case '"':
    case ':':
      return true;
    default:
      return false;
  }
}

// True for a C1 control character at `p`: U+0080-U+009F in a UTF-8 name, or
// a byte 0x80-0x9F that stands alone as a character (it is not part of a
// double-byte character) in a name of another encoding.
bool IsC1Control(const char* p, const char* after, bool utf8) {
  const auto byte = [p](int i) { return static_cast<unsigned char>(p[i]); };
  if (utf8) return byte(0) == 0xC2 && byte(1) >= 0x80 && byte(1) <= 0x9F;
  return after == p + 1 && byte(0) >= 0x80 && byte(0) <= 0x9F;
}

}  // namespace

bool IsControlByte(char c) {
  return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

bool IsDotsOnly(const char* from, const char* to, NameRules rules) {
  if (rules == kPosixNames) {
    return (to - from == 1 && from[0] == '.') ||
           (to - from == 2 && from[0] == '.' && from[1] == '.');
  }
  for (const char* p = from; p < to; ++p) {
    if (*p != '.' && *p != ' ') return false;
  }
  return true;
}

const char* NextByte(const char* current) {
  return *current == 0 ? current : current + 1;
}

bool IsUtf8(const char* text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    const unsigned char lead = *p;
    int length;
    uint32_t code;
    if (lead < 0x80) {
      ++p;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07u;
    } else {
      return false;
    }
    // A zero byte is no continuation byte: a sequence cut short stops here.
    for (int k = 1; k < length; ++k) {
      if ((p[k] & 0xC0) != 0x80) return false;
      code = (code << 6) | (p[k] & 0x3Fu);
    }
    static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    p += length;
  }
  return true;
}

bool NameStaysInside(const char* name, NextCharacter next, NameRules rules) {
  if (name[0] == 0 || IsSeparator(name[0])) return false;  // empty, absolute, UNC, device
  if (name[1] == ':') return false;                        // a drive prefix
  const bool windows = rules == kWindowsNames;
  const bool utf8 = IsUtf8(name);
  const char* start = name;
  const char* last = name;  // the last character of the component so far
  for (const char* p = name;;) {
    if (*p == 0 || IsSeparator(*p)) {
      if (p == start || IsDotsOnly(start, p, rules)) return false;
      // Windows drops a component's trailing dots and blanks (x.txt. is
      // x.txt) and opens device names as devices.
      if (windows && (*last == '.' || *last == ' ' || IsDeviceName(start, p))) return false;
      if (*p == 0) return true;
      start = p + 1;
      last = start;
      p = start;
      continue;
    }
    const char* after = next(p);
    if (IsControlByte(*p) || IsC1Control(p, after, utf8)) return false;
    if (windows && after == p + 1 && IsForbiddenOnWindows(*p)) return false;
    last = p;
    p = after;
  }
}

bool EndsInWholeCharacter(const char* name, NextCharacter next, IsLeadByte lead) {
  for (const char* p = name; *p != 0; p = next(p)) {
    if (p[1] == 0) return !lead(*p);
  }
  return true;
}
