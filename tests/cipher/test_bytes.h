// SPDX-License-Identifier: BSD-2-Clause
// Hex text to bytes, for known-answer vectors.
#pragma once

#include <stdint.h>

#include <string_view>
#include <vector>

inline std::vector<uint8_t> Hex(std::string_view text) {
  auto nibble = [](char c) -> uint8_t {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    return static_cast<uint8_t>(c - 'a' + 10);
  };
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1])));
  }
  return bytes;
}

inline std::vector<uint8_t> Bytes(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// A byte pattern with no period that lines up with blocks.
inline std::vector<uint8_t> Pattern(size_t size, uint32_t seed = 0) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3 + seed * 131);
  return bytes;
}
