// SPDX-License-Identifier: BSD-2-Clause
// The reference archives of tests/reference: fixed files, never
// regenerated, each with its listing (<name>.listing: a line for the
// archive, then one per folder and per file, as the tools' reader lists
// them). For the tests that extract them with the stub, in process and end
// to end, and check the tree that comes out against the listing.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "format/format.h"
#include "support/crc_reference.h"

namespace qxtest {

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) ADD_FAILURE() << "cannot read " << path;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A file of the source tree (QX_SOURCE_DIR, which CTest sets).
inline std::string ReadSourceFile(const std::string& relative) {
  const char* root = getenv("QX_SOURCE_DIR");
  return ReadWholeFile(std::string(root ? root : ".") + "/" + relative);
}

inline std::vector<uint8_t> ReferenceFile(const std::string& name) {
  const std::string text = ReadSourceFile("tests/reference/" + name);
  return std::vector<uint8_t>(text.begin(), text.end());
}

inline std::string ReferenceListing(const std::string& name) {
  return ReadSourceFile("tests/reference/" + name + ".listing");
}

// The fields of a listing's line "folder <path>" or "file <path> key=value
// ...", with the path as "path".
inline std::map<std::string, std::string> ListingFields(const std::string& line) {
  std::map<std::string, std::string> fields;
  std::stringstream s(line);
  std::string word;
  s >> word >> fields["path"];
  while (s >> word) {
    const size_t equals = word.find('=');
    if (equals != std::string::npos) fields[word.substr(0, equals)] = word.substr(equals + 1);
  }
  return fields;
}

inline std::string Crc32Text(const std::vector<uint8_t>& bytes) {
  char text[9];
  snprintf(text, sizeof text, "%08X", BitwiseCrc32(bytes.data(), bytes.size()));
  return text;
}

// Checks the tree a stub extracted into `out` against `listing`: each file
// with its size, contents (CRC-32) and times (the access time is the write
// time where none is recorded), its line `listed(path)` in the stub's
// `output`, no write permission when it is read-only, and with `modes` its
// permissions (the recorded mode, or 0666, less `mask`); the folders that
// hold no file only where the archive creates the whole tree.
inline void ExpectExtractedAsListed(const std::string& listing, const std::filesystem::path& out,
                                    const std::string& output,
                                    const std::function<std::string(const std::string&)>& listed,
                                    bool modes, mode_t mask) {
  std::stringstream lines(listing);
  std::string line;
  std::getline(lines, line);
  const bool wholeTree = line.find("folder-tree=yes") != std::string::npos;
  while (std::getline(lines, line)) {
    std::map<std::string, std::string> f = ListingFields(line);
    const std::filesystem::path at = out / f["path"];
    SCOPED_TRACE(f["path"]);
    if (line.rfind("folder ", 0) == 0) {
      if (wholeTree) {
        EXPECT_TRUE(std::filesystem::is_directory(at));
      }
      continue;
    }
    EXPECT_NE(output.find(listed(f["path"])), std::string::npos) << output;
    // The times before the contents are read.
    struct stat st {};
    ASSERT_EQ(stat(at.c_str(), &st), 0);
    EXPECT_EQ(std::to_string(st.st_mtime), f["write"]);
    EXPECT_EQ(std::to_string(st.st_atime), f["access"] == "-" ? f["write"] : f["access"]);
    const bool readOnly = strtoul(f["attributes"].c_str(), nullptr, 16) & kAttributeReadOnly;
    if (readOnly) {
      EXPECT_EQ(st.st_mode & 0222, 0u);
    }
    if (modes) {
      mode_t perms = (f["mode"] == "-" ? 0666 : strtoul(f["mode"].c_str(), nullptr, 8) & 0777);
      perms &= ~mask;
      if (readOnly) perms &= ~0222;
      EXPECT_EQ(st.st_mode & 07777, perms);
    }
    const std::string contents = ReadWholeFile(at.string());
    EXPECT_EQ(std::to_string(contents.size()), f["size"]);
    EXPECT_EQ(Crc32Text(std::vector<uint8_t>(contents.begin(), contents.end())), f["crc"]);
  }
}

}  // namespace qxtest
