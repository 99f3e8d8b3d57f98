// SPDX-License-Identifier: BSD-2-Clause
// Text and paths for the wide API: UTF-8 to UTF-16 and back, long paths.
#include <algorithm>

#include "windows_internal.h"

namespace qxpack::host::win {

std::wstring Wide(const std::string& text) {
  // Strict: a byte that starts no well-formed sequence (a stray
  // continuation byte, a sequence cut short or longer than needed, a
  // surrogate, a code point beyond U+10FFFF) becomes U+FFFD, so that no
  // other form of '.', '/' or '\\' reaches the system.
  static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
    uint32_t c = byte(i);
    size_t length = 1;
    if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      c &= 0x07;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      c &= 0x0F;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      c &= 0x1F;
    }
    bool valid = c < 0x80 || length > 1;
    if (i + length > text.size()) valid = false;
    for (size_t k = 1; k < length && valid; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) valid = false;
      c = (c << 6) | (byte(i + k) & 0x3F);
    }
    if (valid && (c < kSmallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) {
      valid = false;
    }
    if (!valid) {
      out.push_back(0xFFFD);
      i += 1;
      continue;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(c));
    }
    i += length;
  }
  return out;
}

std::string Utf8(const wchar_t* text, size_t size) {
  std::string out;
  out.reserve(size);
  for (size_t i = 0; i < size; ++i) {
    uint32_t c = static_cast<uint16_t>(text[i]);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < size && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint16_t>(text[i + 1]) - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string Utf8(const std::wstring& text) {
  return Utf8(text.data(), text.size());
}

// Paths this long or longer go to the system as "\\?\" paths, which the
// 260-character limit does not bind.
constexpr size_t kLongPath = 240;

// `path` as the wide API takes it: '\' between folders, and long ones
// absolute with the "\\?\" prefix (which takes no '/' and no "." or "..").
std::wstring SystemPath(const std::string& path) {
  std::wstring wide = Wide(path);
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  if (wide.size() < kLongPath || wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return wide;
  std::wstring full(needed, L'\0');
  const DWORD got = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (got == 0 || got >= needed) return wide;
  full.resize(got);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::wstring FullWide(const std::wstring& path) {
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  const DWORD got = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  if (got == 0 || got >= needed) return path;
  full.resize(got);
  return full;
}

HANDLE CreateNew(const std::wstring& path, DWORD access, DWORD flags) {
  return CreateFileW(path.c_str(), access, kShareAll, nullptr, CREATE_NEW, flags, nullptr);
}

}  // namespace qxpack::host::win
