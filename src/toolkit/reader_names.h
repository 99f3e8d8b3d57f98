// SPDX-License-Identifier: BSD-2-Clause
// The rules the tools' reader judges an archive's names by: those of the
// system whose stub the file carries. Included by the reader alone.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string_view>
#include <vector>

#include "format/name_rule.h"

// The rules of the stub at the start of a self-extracting file (its first
// `size` bytes): the Windows rules for a Windows program (an MZ header
// whose PE signature lies where it points), the POSIX rules otherwise.
NameRules StubNameRules(const uint8_t* head, size_t size);

// The longest name, and the longest path below the output folder, that a
// stub of each system writes, counted as the system counts them (see
// TargetLength). The stub composes every path in a buffer of 512 bytes
// behind the current folder: on Linux at most 509 bytes are left behind
// the shortest root ("/"); Windows counts a path in UTF-16 units, at most
// 259 of them (MAX_PATH less the terminator), 256 behind the shortest root
// ("C:\"). Names are at most 255 on both.
constexpr uint32_t kLongestName = 255;
inline uint32_t LongestPath(NameRules rules) {
  return rules == kWindowsNames ? 256 : 509;
}

// The length of `text` as the target counts it: bytes, or under the Windows
// rules UTF-16 units (the text is well-formed UTF-8 there).
uint32_t TargetLength(std::string_view text, NameRules rules);

// Why `name` cannot be a name under `rules`: ComponentProblem, and a name
// longer than kLongestName. Null when it can.
const char* NameProblem(std::string_view name, NameRules rules);

// A key for the name `name` in the folder `folder` (-1: the output root)
// that two names Windows takes for the same share: letters folded to upper
// case (ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic). Never 0.
uint64_t WindowsPathKey(int folder, std::string_view name);

// A set of non-zero 64-bit keys, open addressing: 8 bytes a slot.
class KeySet {
 public:
  // True when `key` was new (it is added).
  bool Insert(uint64_t key);
  size_t size() const { return count_; }
  void Clear();

 private:
  std::vector<uint64_t> slots_;
  size_t count_ = 0;
};
