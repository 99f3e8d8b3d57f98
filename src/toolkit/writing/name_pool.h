// SPDX-License-Identifier: BSD-2-Clause
// The name pool as the writer builds it.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "format/format.h"
#include "toolkit/writing/errors.h"
#include "toolkit/writing/packing.h"

namespace writing {

// The distinct names in the order they are first used, back to back in
// entries, and an open-addressing index of their references: the names'
// own bytes and about 8 bytes per distinct name, no object per name.
class NamePoolBuilder {
 public:
  NamePoolBuilder(uint32_t entryLimit, uint32_t chunkSize) : slots_(1024, kNoRef) {
    // An entry's framed size must fit its 16-bit field (and, encrypted, the
    // stub's 65536-byte ciphertext buffer) even when every chunk is stored.
    capacity_ = entryLimit;
    while (WorstFramedSize(capacity_, chunkSize) > 0xFFFF) --capacity_;
  }

  uint32_t Add(std::string_view name) {
    if ((count_ + 1) * 4 > slots_.size() * 3) Grow();
    uint32_t& slot = slots_[Slot(name)];
    if (slot != kNoRef) return slot;
    const uint64_t need = name.size() + 1;
    if (need > capacity_) {
      std::string shown(name.substr(0, 40));
      if (name.size() > 40) shown += "...";
      TooLarge("name " + Quoted(shown) + " of " + std::to_string(name.size()) +
               " bytes does not fit a name-pool entry of " + std::to_string(capacity_) + " bytes");
    }
    if (entries_.empty() || entries_.back().size() + need > capacity_) {
      if (entries_.size() == kMaxPoolEntries) {
        TooLarge("the names need more than 65535 pool entries");
      }
      entries_.emplace_back();
    }
    std::vector<uint8_t>& entry = entries_.back();
    const uint32_t ref = MakeNameRef(static_cast<uint32_t>(entries_.size() - 1),
                                     static_cast<uint32_t>(entry.size()));
    entry.insert(entry.end(), name.begin(), name.end());
    entry.push_back(0);
    slot = ref;
    ++count_;
    return ref;
  }

  // The reference of a name that was added.
  uint32_t Find(std::string_view name) const {
    const uint32_t ref = slots_[Slot(name)];
    if (ref == kNoRef) throw std::logic_error("a name missing from the pool");
    return ref;
  }

  std::string_view Name(uint32_t ref) const {
    const std::vector<uint8_t>& entry = entries_[NameRefEntry(ref)];
    return reinterpret_cast<const char*>(entry.data() + NameRefOffset(ref));
  }

  const std::vector<std::vector<uint8_t>>& entries() const { return entries_; }

 private:
  static constexpr uint32_t kNoRef = 0xFFFFFFFF;  // no entry index reaches 0xFFFF

  // The slot that holds `name`, or the free one where it would go.
  size_t Slot(std::string_view name) const {
    const size_t mask = slots_.size() - 1;
    for (size_t i = std::hash<std::string_view>()(name) & mask;; i = (i + 1) & mask) {
      if (slots_[i] == kNoRef || Holds(slots_[i], name)) return i;
    }
  }

  bool Holds(uint32_t ref, std::string_view name) const {
    const std::vector<uint8_t>& entry = entries_[NameRefEntry(ref)];
    const size_t at = NameRefOffset(ref);
    return entry.size() - at > name.size() && entry[at + name.size()] == 0 &&
           memcmp(entry.data() + at, name.data(), name.size()) == 0;
  }

  void Grow() {
    std::vector<uint32_t> old(slots_.size() * 2, kNoRef);
    old.swap(slots_);
    for (uint32_t ref : old) {
      if (ref != kNoRef) slots_[Slot(Name(ref))] = ref;
    }
  }

  uint32_t capacity_;
  std::vector<std::vector<uint8_t>> entries_;
  std::vector<uint32_t> slots_;  // references; a power of two of them, at most 3/4 used
  size_t count_ = 0;
};

}  // namespace writing
