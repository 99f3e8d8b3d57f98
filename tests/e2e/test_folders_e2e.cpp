// SPDX-License-Identifier: BSD-2-Clause
// Folders come back as they were packed: each folder of the tree gets its
// recorded last-write time (both stubs) and mode less the umask (the Linux
// stub), once its last file is written; a folder is created with the
// group's and others' bits of its mode from the start; nothing is changed
// through a link; and an archive without the record extracts as before.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "format/extension.h"
#include "format/format.h"
#include "out_folder_test.h"
#include "support/test_data.h"
#include "toolkit/writer.h"

namespace {

namespace fs = std::filesystem;
using qxtest::B;
using qxtest::ProcessResult;

struct Folder {
  const char* path;  // below the output folder
  int parent;        // index in the table below; -1: top level
  uint16_t mode;
  uint32_t time;
};

// Private, group-readable, open and owner-only-readable folders, nested,
// each with a file (the last one only with a folder below it), at times
// far apart.
const Folder kFolders[] = {
    {"open", -1, 0755, 1000000000},
    {"open/private", 0, 0700, 1100000000},
    {"open/private/group", 1, 0750, 1200000000},
    {"open/private/group/locked", 2, 0500, 1300000000},
    {"shared", -1, 0775, 1400000000},
    {"shared/only-folders", 4, 0711, 1500000000},
    {"shared/only-folders/leaf", 5, 0750, 1600000000},
};

ArchiveDescription Tree(bool marks) {
  ArchiveDescription d;
  for (const Folder& f : kFolders) {
    FolderEntry folder{fs::path(f.path).filename().string(), f.parent};
    if (marks) {
      folder.mode = f.mode;
      folder.writeTime = f.time;
    }
    d.folders.push_back(folder);
  }
  for (int i = 0; i < static_cast<int>(std::size(kFolders)); ++i) {
    if (i == 5) continue;  // "only-folders" holds a folder and no file
    d.files.push_back({"file.txt", i, B(kFolders[i].path)});
    d.files.back().writeTime = 900000000;
  }
  return d;
}

struct stat Stat(const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

class FoldersE2E : public qxtest::OutFolderTest {
 protected:
  void TearDown() override {
    // Folders without the owner's write bit come out again.
    if (fs::exists(out_)) {
      for (const fs::directory_entry& e : fs::recursive_directory_iterator(out_)) {
        if (e.is_directory() && !e.is_symlink()) chmod(e.path().c_str(), 0755);
      }
    }
  }

  // Extracts under `mask`.
  ProcessResult ExtractWithUmask(const ArchiveImage& image, mode_t mask) {
    const mode_t saved = umask(mask);
    ProcessResult r = Extract(image);
    umask(saved);
    return r;
  }
};

// Both ways of making folders (along each file's path, and the whole tree
// first), under two umasks: every folder comes back with its time and,
// from the Linux stub, its mode less the umask.
TEST_F(FoldersE2E, ModesAndTimesComeBackAfterTheLastFile) {
  for (const bool wholeTree : {false, true}) {
    for (const mode_t mask : {mode_t{022}, mode_t{027}}) {
      SCOPED_TRACE(::testing::Message() << (wholeTree ? "whole tree" : "along the paths")
                                        << ", umask 0" << std::oct << mask);
      ArchiveDescription d = Tree(true);
      d.createFolderTree = wholeTree;
      const ProcessResult r = ExtractWithUmask(BuildArchive(d), mask);
      ASSERT_EQ(r.exitCode, 0) << r.output;
      for (const Folder& f : kFolders) {
        // Without the tree bits, a folder that holds folders alone is made
        // along the paths of the files below it all the same.
        const struct stat st = Stat(out_ + "/" + f.path);
        ASSERT_TRUE(S_ISDIR(st.st_mode)) << f.path;
        EXPECT_EQ(st.st_mtim.tv_sec, static_cast<time_t>(f.time)) << f.path;
        if (!stub_.windows()) {
          EXPECT_EQ(st.st_mode & 07777, f.mode & ~mask) << f.path;
        }
      }
      TearDown();
      Fresh();
    }
  }
}

// A run that ends with an error leaves the folders as they were made: with
// the recorded group and others bits from the start (a private folder is
// never open to others), all of the owner's, and the time of extraction.
TEST_F(FoldersE2E, FoldersAreMadeWithTheirModesFromTheStart) {
  if (stub_.windows()) GTEST_SKIP() << "Windows folders have no modes";
  ArchiveImage image = BuildArchive(Tree(true));
  // The last file's data no longer matches its check: the run ends with 3
  // once every folder is made.
  image.bytes[image.layout.fileData.back().offset + 2] ^= 0x5A;
  const time_t before = time(nullptr);
  const ProcessResult r = ExtractWithUmask(image, 022);
  ASSERT_EQ(r.exitCode, 3) << r.output;
  for (const Folder& f : kFolders) {
    const struct stat st = Stat(out_ + "/" + f.path);
    EXPECT_EQ(st.st_mode & 0777, (f.mode & 077 & ~022) | 0700) << f.path;
    EXPECT_GE(st.st_mtim.tv_sec, before) << f.path;
  }
}

// Without the record (an archive of the writer library's default, or of an
// older writer) folders are made as they always were: the default mode less
// the umask, the time of extraction.
TEST_F(FoldersE2E, WithoutTheRecordFoldersComeOutAsBefore) {
  const time_t before = time(nullptr);
  const ProcessResult r = ExtractWithUmask(BuildArchive(Tree(false)), 022);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  for (const Folder& f : kFolders) {
    const struct stat st = Stat(out_ + "/" + f.path);
    EXPECT_GE(st.st_mtim.tv_sec, before) << f.path;
    if (!stub_.windows()) {
      EXPECT_EQ(st.st_mode & 07777, 0755u) << f.path;
    }
  }
}

// A folder that is a symbolic link in the output is neither given a time
// nor a mode: what it leads to stays as it was. (No file of the archive
// lies in it: files are never written through a link either.)
TEST_F(FoldersE2E, NothingIsChangedThroughALink) {
  const std::string elsewhere = stub_.folder() + "/elsewhere";
  fs::remove_all(elsewhere);
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), (out_ + "/linked").c_str()), 0);
  const struct stat before = Stat(elsewhere);
  ArchiveDescription d;
  d.folders = {{"linked"}, {"real"}};
  for (FolderEntry& f : d.folders) {
    f.mode = 0777;
    f.writeTime = 1000000000;
  }
  d.createFolderTree = true;  // "linked" is taken as there
  d.files.push_back({"file.txt", 1, B("x")});
  const ProcessResult r = ExtractWithUmask(BuildArchive(d), 0);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const struct stat after = Stat(elsewhere);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(Stat(out_ + "/real").st_mtim.tv_sec, 1000000000);
}

// A record of the wrong length is refused before anything is written.
TEST_F(FoldersE2E, ARecordOfTheWrongLengthIsBroken) {
  ArchiveImage image = BuildArchive(Tree(true));
  // Tag 7, the last record, holds one folder less: its length and the
  // body's are 6 bytes shorter, and those bytes zero.
  const uint32_t at = image.layout.extension.folderMarks;
  ASSERT_NE(at, 0u);
  const uint32_t length = LoadU32(&image.bytes[at - 4]);
  const uint32_t body = image.layout.extension.offset + 4;
  StoreU32(&image.bytes[at - 4], length - kFolderMarkSize);
  StoreU32(&image.bytes[body], LoadU32(&image.bytes[body]) - kFolderMarkSize);
  std::fill_n(image.bytes.begin() + at + length - kFolderMarkSize, kFolderMarkSize, 0);
  const ProcessResult r = Extract(image);
  EXPECT_EQ(r.exitCode, 3) << r.output;
  EXPECT_TRUE(fs::is_empty(out_));
}

}  // namespace
