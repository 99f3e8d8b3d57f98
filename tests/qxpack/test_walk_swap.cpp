// SPDX-License-Identifier: BSD-2-Clause
// qxpack create lists the tree first and opens each file later: a folder
// swapped for a link in between, at any depth, must not bring another
// folder's file into the archive under the listed name, nor be passed
// through even when it leads back to the listed file. Links the user asked
// to follow (the operand itself, any link inside with followLinks) still are.
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "failure.h"
#include "qxpack_test_util.h"
#include "support/temp_dir.h"
#include "walk.h"
#include "walked_files.h"

namespace {

namespace fs = std::filesystem;

// The bytes of the file `f` opens, all of them.
std::string ReadAll(const FileEntry& f) {
  const std::unique_ptr<FileReader> reader = f.open();
  std::string text;
  char buffer[64];
  while (const size_t n = reader->Read(reinterpret_cast<uint8_t*>(buffer), sizeof buffer)) {
    text.append(buffer, n);
  }
  return text;
}

// Swaps the folder `from` (below root) for a link to `to`, moving it to
// `moved`.
void Swap(const fs::path& root, const char* from, const char* moved, const char* to) {
  fs::rename(root / from, root / moved);
  fs::create_directory_symlink(root / to, root / from);
}

// root/tree/a/b/f is listed; root/secret/b/f is not.
TEST(WalkSwap, AFolderSwappedForALinkAfterTheWalkIsRefused) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> swap;  // none: left alone
  };
  const Case cases[] = {
      {"left alone", nullptr},
      {"the file's folder, for a link elsewhere",
       [](const fs::path& r) { Swap(r, "tree/a/b", "moved", "secret/b"); }},
      {"a folder above it, for a link elsewhere",
       [](const fs::path& r) { Swap(r, "tree/a", "moved", "secret"); }},
      // The identity matches here: only the link on the way tells.
      {"the file's folder, for a link to where it went",
       [](const fs::path& r) { Swap(r, "tree/a/b", "moved", "moved"); }},
      {"a folder above it, for a link to where it went",
       [](const fs::path& r) { Swap(r, "tree/a", "moved", "moved"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path root = dir.path();
    fs::create_directories(root / "tree" / "a" / "b");
    fs::create_directories(root / "secret" / "b");
    qxtest::WriteText((root / "tree" / "a" / "b" / "f").string(), "listed");
    qxtest::WriteText((root / "secret" / "b" / "f").string(), "not listed");
    qxpack::WalkedFiles files(root.string(), 1 << 20);
    qxpack::WalkOptions options;
    qxpack::Walker walker(options, files);
    walker.AddOperand("tree", root.string(), true);
    ASSERT_EQ(files.size(), 1u);
    if (c.swap) c.swap(root);
    files.Rewind();
    const FileEntry& f = files.Next();
    if (!c.swap) {
      EXPECT_EQ(ReadAll(f), "listed");
      continue;
    }
    try {
      f.open();
      ADD_FAILURE() << "opened";
    } catch (const qxpack::Failure& e) {
      EXPECT_EQ(e.code(), qxpack::kExitRefused);
      EXPECT_NE(std::string(e.what()).find("is no longer the file that was listed"),
                std::string::npos)
          << e.what();
    }
  }
}

// The operand is reached through a link; with followLinks, so is a folder
// inside. Files of several folders, each opened in the order listed.
TEST(WalkSwap, LinksTheUserAskedForAreStillFollowed) {
  TempDir dir;
  const fs::path root = dir.path();
  fs::create_directories(root / "tree" / "a" / "b");
  fs::create_directories(root / "elsewhere");
  qxtest::WriteText((root / "tree" / "top").string(), "1");
  qxtest::WriteText((root / "tree" / "a" / "b" / "deep").string(), "2");
  qxtest::WriteText((root / "tree" / "a" / "mid").string(), "3");
  qxtest::WriteText((root / "elsewhere" / "far").string(), "4");
  fs::create_directories(root / "tree" / "c");
  qxtest::WriteText((root / "tree" / "c" / "g").string(), "5");
  fs::create_directory_symlink(root / "tree", root / "named");
  fs::create_directory_symlink(root / "elsewhere", root / "tree" / "a" / "link");
  for (bool follow : {false, true}) {
    SCOPED_TRACE(follow ? "following links" : "not following links");
    qxpack::WalkedFiles files(root.string(), 1 << 20);
    qxpack::WalkOptions options;
    options.followLinks = follow;
    qxpack::Walker walker(options, files);
    walker.AddOperand("named", root.string(), true);
    std::vector<std::string> read;
    files.Rewind();
    for (size_t i = 0; i < files.size(); ++i) {
      const FileEntry& f = files.Next();
      read.push_back(f.name + "=" + ReadAll(f));
    }
    const std::vector<std::string> expected =
        follow ? std::vector<std::string>{"top=1", "mid=3", "deep=2", "far=4", "g=5"}
               : std::vector<std::string>{"top=1", "mid=3", "deep=2", "g=5"};
    EXPECT_EQ(read, expected);
  }
}

}  // namespace
