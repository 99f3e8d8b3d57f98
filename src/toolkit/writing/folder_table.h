// SPDX-License-Identifier: BSD-2-Clause
// The folder table as the writer builds it from the description's folders.
#pragma once

#include <stdint.h>

#include <vector>

#include "format/format.h"
#include "format/name_rule.h"
#include "toolkit/writer.h"
#include "toolkit/writing/name_pool.h"

namespace writing {

struct FolderTable {
  std::vector<FolderRecord> records;  // table order
  std::vector<uint16_t> tableIndex;   // description index -> table index
  std::vector<uint16_t> ids;          // description index -> folderId
  // In table order, each folder's last-write time and mode (kTimeAbsent and
  // kFolderModeAbsent where not given); both empty when no folder has either.
  std::vector<uint32_t> times;
  std::vector<uint16_t> modes;
};

// Checks the folders (names, parents, identifiers), adds their names to
// `pool` and lays the table out in pre-order: a folder, then its
// sub-folders, then its next sibling. Refuses a mode beyond 07777.
FolderTable BuildFolderTable(const std::vector<FolderEntry>& folders, NameRules rules,
                             NamePoolBuilder& pool);

}  // namespace writing
