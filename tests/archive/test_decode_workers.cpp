// SPDX-License-Identifier: BSD-2-Clause
// The decode-ahead workers start with the first chunk there is to decode,
// never before: a run that ends before any file's data is read (a folder
// tree that loops, met composing the first file's path) ends as the only
// thread of its process. Each case runs in a fresh process of its own (a death test
// in the "threadsafe" style re-runs this program), whose exit code is the
// number of threads it has after the extraction.
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/catalogue.h"
#include "archive/header.h"
#include "extract/extract.h"
#include "platform/platform.h"
#include "support/hostile_archives.h"
#include "support/std_redirect.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace {

namespace fs = std::filesystem;

int ThreadCount() {
  int n = 0;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return -1;
  while (const dirent* e = readdir(dir)) n += e->d_name[0] != '.';
  closedir(dir);
  return n;
}

// Extracts `image` in process, then ends the process with its thread count.
[[noreturn]] void ExtractAndCountThreads(const ArchiveImage& image) {
  TempDir dir;
  const std::string path = dir.Write("self.exe", AppendToStub(qxtest::B("STUB"), image));
  fs::create_directory(dir.path() / "out");
  fs::current_path(dir.path() / "out");
  BeginReadAhead(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  qxtest::StdRedirect console{""};
  ResultCode code = LoadCatalogue();
  if (code == kResultOk) code = ExtractAll();
  fprintf(stderr, "result %d\n", code);
  _exit(ThreadCount());
}

int Processors() {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  return static_cast<int>(system.dwNumberOfProcessors);
}

TEST(DecodeWorkers, NoneStartBeforeTheFirstChunk) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The first file's folder is searched for in a tree that loops.
  const ArchiveImage broken = [] {
    for (const qxtest::HostileArchive& row : qxtest::HostileFolderTrees()) {
      if (std::string(row.what) == "65535 folders in a sibling chain that loops") {
        return row.archive();
      }
    }
    ADD_FAILURE() << "the row is gone from the table";
    return ArchiveImage{};
  }();
  EXPECT_EXIT(ExtractAndCountThreads(broken), ::testing::ExitedWithCode(1), "result 3");
}

TEST(DecodeWorkers, StartWithTheFirstChunk) {
  if (Processors() < 2) GTEST_SKIP() << "one processor: the main thread decodes alone";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ArchiveDescription d;
  d.files = {{"one", -1, qxtest::B("some text to decode")}};
  const ArchiveImage image = BuildArchive(d);
  const int workers = std::min(Processors() - 1, 3);
  EXPECT_EXIT(ExtractAndCountThreads(image), ::testing::ExitedWithCode(1 + workers), "result 0");
}

}  // namespace
