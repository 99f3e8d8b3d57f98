// SPDX-License-Identifier: BSD-2-Clause
// The stub under test extracts the reference archives of tests/reference
// (fixed files, never regenerated) joined to it, and the tree that comes
// out is the one their listings give: the built program, on every system
// it is tested on, reads what the format has always been.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e/out_folder_test.h"
#include "support/process.h"
#include "support/reference_archives.h"
#include "support/stub_under_test.h"

namespace {

using qxtest::ProcessOptions;
using qxtest::ProcessResult;

class ReferenceE2E : public qxtest::OutFolderTest {
 protected:
  void SetUp() override {
    // The fixtures' folder, where CTest does not name it.
    setenv("QX_SOURCE_DIR", QX_SOURCE_TREE, 0);
    OutFolderTest::SetUp();
  }
};

TEST_F(ReferenceE2E, TheStubExtractsEveryReferenceArchive) {
  struct Case {
    const char* name;
    const char* typed;  // at the prompts
  } cases[] = {
      {"example.qx", ""},
      {"example-extension.qx", ""},
      {"example-key.qx", "secret\n"},
      {"coded.qx", ""},
      // Only the first 16 characters of a key count.
      {"key-password.qx", "0123456789abcdefGHIJ\nopen sesame\n"},
  };
  const mode_t mask = umask(0);
  umask(mask);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    const std::string file = stub_.WriteSelfExtractor("reference", qxtest::ReferenceFile(c.name));
    ProcessOptions options;
    options.input = c.typed;
    const ProcessResult r = stub_.Run("../" + file, options, "out");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    qxtest::ExpectExtractedAsListed(
        qxtest::ReferenceListing(c.name), out_, r.output,
        [&](const std::string& path) { return stub_.ListingLine(out_, path); }, !stub_.windows(),
        mask);
  }
}

}  // namespace
