// SPDX-License-Identifier: BSD-2-Clause
#include "format/name_rule.h"

namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// True when the component [from, to) is a Windows device name, alone or with
// an extension: writing to one reaches the device, not a file.
bool IsDeviceName(const char* from, const char* to) {
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL"};
  int length = 0;
  while (from + length < to && from[length] != '.' && from[length] != ' ') ++length;
  char base[5] = {0, 0, 0, 0, 0};
  if (length < 3 || length > 4) return false;
  for (int i = 0; i < length; ++i) base[i] = Upper(from[i]);
  if (length == 3) {
    for (const char* device : kDevices) {
      if (base[0] == device[0] && base[1] == device[1] && base[2] == device[2]) return true;
    }
    return false;
  }
  bool numbered = (base[0] == 'C' && base[1] == 'O' && base[2] == 'M') ||
                  (base[0] == 'L' && base[1] == 'P' && base[2] == 'T');
  return numbered && base[3] >= '1' && base[3] <= '9';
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

bool NameStaysInside(const char* name, NextCharacter next, NameRules rules) {
  if (name[0] == 0 || IsSeparator(name[0])) return false;  // empty, absolute, UNC, device
  if (name[1] == ':') return false;                        // a drive prefix
  const char* start = name;
  for (const char* p = name;; p = next(p)) {
    if (*p == 0 || IsSeparator(*p)) {
      if (p == start || IsDotsOnly(start, p, rules) ||
          (rules == kWindowsNames && IsDeviceName(start, p))) {
        return false;
      }
      if (*p == 0) return true;
      start = p + 1;
    } else if (IsControlByte(*p)) {
      return false;
    }
  }
}

bool EndsInWholeCharacter(const char* name, NextCharacter next, IsLeadByte lead) {
  for (const char* p = name; *p != 0; p = next(p)) {
    if (p[1] == 0) return !lead(*p);
  }
  return true;
}
