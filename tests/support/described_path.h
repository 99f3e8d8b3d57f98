// SPDX-License-Identifier: BSD-2-Clause
// The path, with '/' between components, that a file of an archive
// description gets below the output folder.
#pragma once

#include <string>

#include "toolkit/writer.h"

namespace qxtest {

inline std::string DescribedPath(const ArchiveDescription& d, const FileEntry& f) {
  std::string path = f.name;
  for (int i = f.folder; i >= 0; i = d.folders[static_cast<size_t>(i)].parent) {
    path = d.folders[static_cast<size_t>(i)].name + "/" + path;
  }
  return path;
}

}  // namespace qxtest
