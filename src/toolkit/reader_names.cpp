// SPDX-License-Identifier: BSD-2-Clause
#include "toolkit/reader_names.h"

#include <string.h>

#include <string>

#include "format/format.h"

NameRules StubNameRules(const uint8_t* head, size_t size) {
  // The DOS header's e_lfanew (at 0x3C) points at the PE signature.
  if (size < 0x40 || head[0] != 'M' || head[1] != 'Z') return kPosixNames;
  const uint32_t pe = LoadU32(head + 0x3C);
  // size >= 0x40 holds here, so size - 4 cannot wrap, and pe <= size - 4 keeps the four signature
  // bytes inside head. Any failed test falls back to the POSIX rules.
  if (pe > size - 4 || memcmp(head + pe, "PE\0\0", 4) != 0) return kPosixNames;
  return kWindowsNames;
}

namespace {

// The code point of the well-formed UTF-8 character at `p` (the text is
// checked first), and its length in *length.
uint32_t CodePoint(const unsigned char* p, size_t* length) {
  // The lead byte picks the length: below 0x80 one byte, below 0xE0 two, below 0xF0 three,
  // otherwise four. For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
  if (p[0] < 0x80) {
    *length = 1;
    return p[0];
  }
  if (p[0] < 0xE0) {
    *length = 2;
    return ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
  }
  if (p[0] < 0xF0) {
    *length = 3;
    return ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
  }
  *length = 4;
  return ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
}

// Upper case as Windows compares names, for the common scripts.
uint32_t Folded(uint32_t c) {
  if (c >= 'a' && c <= 'z') return c - 0x20;
  // The Latin-1 range skips 0xF7, which has no case. In Latin Extended-A, each odd code point
  // drops by 1 to its even upper case.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;  // Latin-1
  if (c >= 0x100 && c <= 0x137 && (c & 1)) return c - 1;     // Latin Extended-A pairs
  if (c >= 0x14A && c <= 0x177 && (c & 1)) return c - 1;
  // Greek skips 0x3C2 (final sigma). Cyrillic 0x430–0x44F drops by 0x20, and 0x450–0x45F drops by
  // 0x50.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 0x20;  // Greek
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;                // Cyrillic
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}

}  // namespace

uint32_t TargetLength(std::string_view text, NameRules rules) {
  if (rules != kWindowsNames) return static_cast<uint32_t>(text.size());
  uint32_t units = 0;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // Every byte that is not a continuation byte (10xxxxxx) starts a character, and a four-byte
    // lead means a surrogate pair. For example, 'a', 'é' and U+1F600 give 1 + 1 + 2 = 4 units.
    if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;
  }
  return units;
}

const char* NameProblem(std::string_view name, NameRules rules) {
  // The copy supplies the terminating zero that ComponentProblem's C string needs.
  const std::string text(name);  // zero-terminated, for the shared rule
  if (const char* problem = ComponentProblem(text.c_str(), rules)) return problem;
  if (TargetLength(name, rules) > kLongestName) {
    return rules == kWindowsNames ? "is longer than the 255 UTF-16 units Windows takes in a name"
                                  : "is longer than the 255 bytes a name may take";
  }
  return nullptr;
}

uint64_t WindowsPathKey(int folder, std::string_view name) {
  // FNV-1a over the folder and the folded characters.
  uint64_t hash = 0xCBF29CE484222325ull;
  const auto mix = [&hash](uint32_t value) {
    for (int i = 0; i < 4; ++i) {
      hash = (hash ^ ((value >> (8 * i)) & 0xFF)) * 0x100000001B3ull;
    }
  };
  // The folder is mixed in first, so the same name in two folders normally gets two different
  // keys.
  mix(static_cast<uint32_t>(folder));
  const auto* p = reinterpret_cast<const unsigned char*>(name.data());
  // length starts at 1 only to enter the loop; CodePoint sets it at each step.
  for (size_t at = 0, length = 1; at < name.size(); at += length) {
    mix(Folded(CodePoint(p + at, &length)));
  }
  // KeySet marks empty slots with 0, so a hash of 0 is moved to 1.
  return hash == 0 ? 1 : hash;
}

bool KeySet::Insert(uint64_t key) {
  // The table grows before it passes half full: 1024 slots first, then doubling. Sizes stay powers
  // of two for the mask, and every old key is inserted again.
  if ((count_ + 1) * 2 > slots_.size()) {
    std::vector<uint64_t> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, 0);
    count_ = 0;
    for (uint64_t k : old) {
      if (k != 0) Insert(k);
    }
  }
  const size_t mask = slots_.size() - 1;
  // The key is multiplied by a fixed odd constant, and bits from 20 up are masked to a slot, with
  // linear probing after that. Because the table is at most half full, an empty slot always ends
  // the probe.
  for (size_t i = static_cast<size_t>(key * 0x9E3779B97F4A7C15ull >> 20) & mask;;
       i = (i + 1) & mask) {
    // A duplicate key returns false and leaves the set unchanged.
    if (slots_[i] == key) return false;
    if (slots_[i] == 0) {
      slots_[i] = key;
      ++count_;
      return true;
    }
  }
}

void KeySet::Clear() {
  // The slots' memory is released, so the next Insert starts again at 1024 slots.
  slots_.clear();
  slots_.shrink_to_fit();
  count_ = 0;
}
