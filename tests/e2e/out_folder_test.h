// The fixture of end-to-end tests that run the stub under test in the
// folder "out" of the test's own folder, made empty for each test.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/process.h"
#include "support/stub_under_test.h"
#include "toolkit/writer.h"

namespace qxtest {

class OutFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!stub_.available()) GTEST_SKIP() << "QX_STUB not set";
    out_ = stub_.folder() + "/out";
    ASSERT_EQ(mkdir(out_.c_str(), 0755), 0);
  }

  // Empties the output folder again.
  void Fresh() {
    std::filesystem::remove_all(out_);
    ASSERT_TRUE(std::filesystem::create_directory(out_));
  }

  // Writes the self-extracting file of `image` and runs it in the output
  // folder.
  ProcessResult Extract(const ArchiveImage& image, const ProcessOptions& options = {}) {
    file_ = stub_.WriteSelfExtractor("setup", image.bytes);
    return stub_.Run("../" + file_, options, "out");
  }

  StubUnderTest stub_;
  std::string out_;
  std::string file_;  // the self-extracting file's name in the test folder
};

}  // namespace qxtest
