// SPDX-License-Identifier: BSD-2-Clause
#include "toolkit/writing/folder_table.h"

#include <set>
#include <string>

#include "format/extension.h"
#include "toolkit/writing/errors.h"
#include "toolkit/writing/validation.h"

namespace writing {

// Checks each folder entry, gives it an identifier, and lays the folders out in pre-order of their
// tree as records whose sibling and first-child links hold table indexes. Names go into `pool` in
// table order, and each folder's write time and mode go into lists that parallel the records.
// Example: docs(-1), img(0), src(-1) give order 0, 1, 2; docs links to src as its next sibling (2)
// and to img as its first child (1).
FolderTable BuildFolderTable(const std::vector<FolderEntry>& folders, NameRules rules,
                             NamePoolBuilder& pool) {
  if (folders.size() > kMaxFolders) {
    TooLarge(std::to_string(folders.size()) + " folders; an archive holds at most 65535");
  }
  const int count = static_cast<int>(folders.size());
  FolderTable table;
  std::vector<std::vector<int>> children(folders.size());
  std::vector<int> top;
  std::set<uint16_t> usedIds;
  table.ids.resize(folders.size());
  for (int i = 0; i < count; ++i) {
    const FolderEntry& f = folders[i];
    CheckName(f.name, "folder", rules);
    // A parent must come earlier, so the tree has no cycles and each `children` list stays in
    // description order.
    if (f.parent < -1 || f.parent >= i) {
      Refuse("folder " + Quoted(f.name) + ": its parent index " + std::to_string(f.parent) +
             " does not name an earlier folder");
    }
    (f.parent < 0 ? top : children[f.parent]).push_back(i);
    // The default is index + 1. An explicit identifier that equals a later folder's default makes
    // that later folder be refused as taken.
    const uint16_t id = f.folderId ? *f.folderId : static_cast<uint16_t>(i + 1);
    if (id == 0) Refuse("folder " + Quoted(f.name) + ": identifier 0 stands for the output root");
    if (!usedIds.insert(id).second) {
      Refuse("folder " + Quoted(f.name) + ": identifier " + std::to_string(id) + " is taken");
    }
    table.ids[i] = id;
    if (f.mode && *f.mode > kUnixModeMask) {
      Refuse("folder " + Quoted(f.name) + ": mode " + std::to_string(*f.mode) +
             " has bits beyond 07777");
    }
  }

  // Pre-order: a folder, then its sub-folders, then its next sibling. Record
  // 0 is the first folder of the top level, so no link ever points at it.
  std::vector<int> order;
  // The stack is filled in reverse so the first folder of the top level is popped first.
  std::vector<int> stack(top.rbegin(), top.rend());
  while (!stack.empty()) {
    const int i = stack.back();
    stack.pop_back();
    order.push_back(i);
    stack.insert(stack.end(), children[i].rbegin(), children[i].rend());
  }
  table.tableIndex.resize(folders.size());
  for (size_t k = 0; k < order.size(); ++k) table.tableIndex[order[k]] = static_cast<uint16_t>(k);

  // 0 means "no sibling". This works because record 0 is never a link target.
  std::vector<uint16_t> next(folders.size(), 0);
  auto link = [&](const std::vector<int>& chain) {
    for (size_t k = 0; k + 1 < chain.size(); ++k) next[chain[k]] = table.tableIndex[chain[k + 1]];
  };
  link(top);
  for (const auto& chain : children) link(chain);

  bool marked = false;
  for (int i : order) {
    const FolderEntry& f = folders[i];
    table.records.push_back(FolderRecord{
        table.ids[i], pool.Add(f.name), next[i],
        static_cast<uint16_t>(children[i].empty() ? 0 : table.tableIndex[children[i][0]])});
    table.times.push_back(f.writeTime.value_or(kTimeAbsent));
    table.modes.push_back(f.mode.value_or(kFolderModeAbsent));
    marked = marked || f.writeTime || f.mode;
  }
  // Empty lists tell the caller that no folder has a time or a mode.
  if (!marked) {
    table.times.clear();
    table.modes.clear();
  }
  return table;
}

}  // namespace writing
