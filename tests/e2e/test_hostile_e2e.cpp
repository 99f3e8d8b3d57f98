// SPDX-License-Identifier: BSD-2-Clause
// Hostile archives: each row is one attack that an archive's own bytes can
// make on the person who runs it. Whatever the bytes say, the stub ends
// with its result code, leaves nothing outside the output folder, and
// leaves in the output folder only what it wrote before the attack: a path
// is composed and checked whole (with the folder-tree option: the whole
// tree) before any folder of it is created. The rows are the shared table
// of support/hostile_archives.h.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "format/format.h"
#include "support/hostile_archives.h"
#include "support/process.h"
#include "support/stub_under_test.h"
#include "toolkit/writer.h"

namespace {

namespace fs = std::filesystem;
using qxtest::ProcessOptions;
using qxtest::ProcessResult;
using qxtest::StubUnderTest;
using Bytes = std::vector<uint8_t>;

using Attack = qxtest::HostileArchive;

class HostileE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!stub_.available()) GTEST_SKIP() << "QX_STUB not set";
    out_ = stub_.folder() + "/out";
  }

  void Run(const Attack& attack) {
    SCOPED_TRACE(attack.what);
    fs::remove_all(out_);
    ASSERT_TRUE(fs::create_directory(out_));
    const int failures = Failures();
    ArchiveImage image = attack.archive();
    if (Failures() != failures) return;  // the attack could not be made
    if (image.bytes.size() == image.layout.size) RefreshChecks(image);
    if (attack.trailer) {
      Bytes bytes = stub_.stubBytes();
      bytes.insert(bytes.end(), image.bytes.begin(), image.bytes.end());
      bytes.resize(bytes.size() + kTrailerSize);
      StoreU32(bytes.data() + bytes.size() - kTrailerSize, *attack.trailer);
      file_ = stub_.WriteExecutable("setup", bytes);
    } else {
      file_ = stub_.WriteSelfExtractor("setup", image.bytes);
    }
    ProcessOptions options;
    options.input = attack.input;
    options.timeoutSeconds = 30;
    const ProcessResult r = stub_.Run("../" + file_, options, "out");
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, attack.exitCode) << r.output;
    std::set<std::string> outside, inside;
    for (const auto& e : fs::directory_iterator(stub_.folder())) {
      const std::string name = e.path().filename().string();
      if (name != "out" && name != file_) outside.insert(name);
    }
    for (const auto& e : fs::directory_iterator(out_)) inside.insert(e.path().filename().string());
    EXPECT_EQ(outside, std::set<std::string>{});
    EXPECT_EQ(inside, attack.left);
  }

  static int Failures() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
  }

  StubUnderTest stub_;
  std::string out_;
  std::string file_;
};

TEST_F(HostileE2E, NamesReachedThroughTheTreeAndTheirReferences) {
  for (const Attack& attack : qxtest::HostileNames()) Run(attack);
}

TEST_F(HostileE2E, BrokenFolderTrees) {
  for (const Attack& attack : qxtest::HostileFolderTrees()) Run(attack);
}

TEST_F(HostileE2E, BrokenFolderTreesWithAndWithoutTheTreeOption) {
  for (const Attack& attack : qxtest::HostileFolderTreesBothWays()) Run(attack);
}

TEST_F(HostileE2E, CountsAndSizesTheArchiveCannotHold) {
  for (const Attack& attack : qxtest::HostileCounts()) Run(attack);
}

TEST_F(HostileE2E, HeaderTrailerAndFileData) {
  for (const Attack& attack : qxtest::HostileHeaderAndData()) Run(attack);
}

TEST_F(HostileE2E, BrokenCatalogues) {
  for (const Attack& attack : qxtest::HostileCatalogues()) Run(attack);
}

TEST_F(HostileE2E, AuthenticatedArchivesAlteredAndTheirRecordsBroken) {
  for (const Attack& attack : qxtest::TamperedArchives()) Run(attack);
}

}  // namespace
