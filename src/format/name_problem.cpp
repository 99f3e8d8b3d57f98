// SPDX-License-Identifier: BSD-2-Clause
// The tools' account of a name that cannot be one path component, in its
// own file: the stub, which refuses such names without saying why, does not
// carry these texts.
#include "format/name_rule.h"

namespace {

bool HoldsC1Control(const char* name) {
  const auto* p = reinterpret_cast<const unsigned char*>(name);
  if (IsUtf8(name)) {
    for (; *p != 0; ++p) {
      if (p[0] == 0xC2 && p[1] >= 0x80 && p[1] <= 0x9F) return true;
    }
    return false;
  }
  for (; *p != 0; ++p) {
    if (*p >= 0x80 && *p <= 0x9F) return true;
  }
  return false;
}

}  // namespace

const char* ComponentProblem(const char* name, NameRules rules) {
  if (name[0] == 0) return "is empty";
  const char* end = name;
  for (; *end != 0; ++end) {
    const char* p = end;
    if (*p == '\\') return "holds a backslash, which separates folders on Windows";
    if (*p == '/') return "holds a slash, which separates folders";
    if (IsControlByte(*p)) {
      return "holds a control character, which Windows cannot hold in a name and a terminal "
             "does not print";
    }
  }
  if (HoldsC1Control(name)) {
    return "holds a control character (U+0080-U+009F, or a byte 0x80-0x9F alone), which a "
           "terminal takes as a command";
  }
  if (name[1] == ':') return "starts like a drive (\"x:\")";
  if (IsDotsOnly(name, end, rules)) {
    return rules == kWindowsNames
               ? "is made of dots and blanks only, which stands for a folder itself on Windows"
               : "is \".\" or \"..\", which stands for a folder itself";
  }
  if (rules == kWindowsNames) {
    for (const char* p = name; *p != 0; ++p) {
      if (*p == '*' || *p == '?' || *p == '<' || *p == '>' || *p == '|' || *p == '"' || *p == ':') {
        return "holds one of * ? < > | \" :, which Windows does not take in a name";
      }
    }
    if (end[-1] == '.' || end[-1] == ' ') {
      return "ends in a dot or a blank, which Windows drops (it would be another name)";
    }
    // The Windows stub declares UTF-8 as its code page: a name in another
    // encoding would come out as something else.
    if (!IsUtf8(name)) return "is not valid UTF-8, which the Windows extractor reads names as";
  }
  if (!NameStaysInside(name, NextByte, rules)) {
    return "is a device name on Windows (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1-9, LPT1-9)";
  }
  return nullptr;
}
