// SPDX-License-Identifier: BSD-2-Clause
// The tools' account of a name that cannot be one path component, in its
// own file: the stub, which refuses such names without saying why, does not
// carry these texts.
#include "format/name_rule.h"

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
  if (name[1] == ':') return "starts like a drive (\"x:\")";
  if (IsDotsOnly(name, end, rules)) {
    return rules == kWindowsNames
               ? "is made of dots and blanks only, which stands for a folder itself on Windows"
               : "is \".\" or \"..\", which stands for a folder itself";
  }
  if (!NameStaysInside(name, NextByte, rules)) {
    return "is a device name on Windows (CON, PRN, AUX, NUL, COM1-9, LPT1-9)";
  }
  return nullptr;
}
