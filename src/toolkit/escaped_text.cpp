// SPDX-License-Identifier: BSD-2-Clause
#include "toolkit/escaped_text.h"

#include <stddef.h>
#include <stdint.h>

namespace {

// The length of the well-formed UTF-8 character at the start of `text`
// (1 to 4), or 0 when none starts there.
size_t Utf8CharacterLength(std::string_view text) {
  const auto at = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = at(0);
  if (lead < 0x80) return 1;
  size_t length;
  uint32_t code;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((at(k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (at(k) & 0x3F);
  }
  const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

void AppendEscapedByte(std::string& out, unsigned char b) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 15];
}

}  // namespace

std::string EscapedText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    const size_t length = Utf8CharacterLength(text.substr(i));
    if (b == '\\') {
      out += "\\\\";
    } else if (b < 0x20 || b == 0x7F || (length == 0 && b >= 0x80 && b <= 0x9F)) {
      // C0 controls, DEL, and a C1 control as a byte alone.
      AppendEscapedByte(out, b);
    } else if (length == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080 to U+009F, the C1 controls, in UTF-8: both bytes.
      AppendEscapedByte(out, b);
      AppendEscapedByte(out, static_cast<unsigned char>(text[i + 1]));
    } else {
      const size_t whole = length == 0 ? 1 : length;
      out.append(text.substr(i, whole));
      i += whole;
      continue;
    }
    i += length == 2 && b == 0xC2 ? 2 : 1;
  }
  return out;
}
