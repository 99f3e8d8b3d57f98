#include "archive/name_rule.h"

#include "platform/platform.h"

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
      if (lstrcmpA(base, device) == 0) return true;
    }
    return false;
  }
  bool numbered = (base[0] == 'C' && base[1] == 'O' && base[2] == 'M') ||
                  (base[0] == 'L' && base[1] == 'P' && base[2] == 'T');
  return numbered && base[3] >= '1' && base[3] <= '9';
}

// A component of only dots and blanks: ".", "..", and forms that Windows
// trims to them.
bool IsDotsOnly(const char* from, const char* to) {
  for (const char* p = from; p < to; ++p) {
    if (*p != '.' && *p != ' ') return false;
  }
  return true;
}

}  // namespace

bool NameStaysInside(const char* name) {
  if (name[0] == 0 || IsSeparator(name[0])) return false;  // empty, absolute, UNC, device
  if (name[1] == ':') return false;                        // a drive prefix
  const char* start = name;
  for (const char* p = name;; p = CharNextA(p)) {
    if (*p == 0 || IsSeparator(*p)) {
      if (p == start || IsDotsOnly(start, p) || IsDeviceName(start, p)) return false;
      if (*p == 0) return true;
      start = p + 1;
    }
  }
}
