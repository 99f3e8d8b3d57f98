// SPDX-License-Identifier: BSD-2-Clause
// qxpack create lists the tree first and opens each file later: a folder
// swapped for a link to another folder in between must not bring that
// folder's file into the archive under the listed name.
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "failure.h"
#include "qxpack_test_util.h"
#include "support/temp_dir.h"
#include "walk.h"
#include "walked_files.h"

namespace {

namespace fs = std::filesystem;

TEST(WalkSwap, AFolderSwappedForALinkAfterTheWalkIsRefused) {
  TempDir dir;
  const fs::path root = dir.path();
  fs::create_directories(root / "tree" / "x");
  fs::create_directories(root / "secret");
  qxtest::WriteText((root / "tree" / "x" / "f").string(), "listed");
  qxtest::WriteText((root / "secret" / "f").string(), "not listed");
  for (bool swap : {false, true}) {
    SCOPED_TRACE(swap ? "swapped" : "left alone");
    qxpack::WalkedFiles files(root.string(), 1 << 20);
    qxpack::WalkOptions options;
    qxpack::Walker walker(options, files);
    walker.AddOperand("tree", root.string(), true);
    ASSERT_EQ(files.size(), 1u);
    if (swap) {
      fs::rename(root / "tree" / "x", root / "x-moved");
      fs::create_directory_symlink(root / "secret", root / "tree" / "x");
    }
    files.Rewind();
    const FileEntry& f = files.Next();
    if (swap) {
      EXPECT_THROW(f.open(), qxpack::Failure);
    } else {
      EXPECT_NE(f.open(), nullptr);
    }
  }
}

}  // namespace
