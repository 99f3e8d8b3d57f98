// SPDX-License-Identifier: BSD-2-Clause
// How the writer's parts refuse a description: std::invalid_argument for
// malformed input, std::length_error for a limit exceeded (writer.h).
#pragma once

#include <stdint.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace writing {

constexpr uint64_t kMaxU32 = 0xFFFFFFFFu;

[[noreturn]] inline void Refuse(const std::string& what) {
  throw std::invalid_argument(what);
}
[[noreturn]] inline void TooLarge(const std::string& what) {
  throw std::length_error(what);
}

inline std::string Quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

}  // namespace writing
