// SPDX-License-Identifier: BSD-2-Clause
// qxpack and the stub together: a tree packed by qxpack comes out of the
// stub exactly as it went in (contents, folders, empty ones too, write and
// access times, read-only), for plain, key, password and key-and-password
// archives, chunked and unchunked; and qxpack's own list, test and extract
// agree with the stub. Packed programs stay executable. The qxpack run is
// the host build's, or qxpack.exe under Wine (qxpack_under_test.h).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qxpack/qxpack_test_util.h"
#include "qxpack_under_test.h"
#include "support/process.h"
#include "support/stub_under_test.h"

namespace {

#ifdef QX_QXPACK

namespace fs = std::filesystem;
using qxtest::RunQxpack;
using qxtest::ToolResult;

class QxpackE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!stub_.available()) GTEST_SKIP() << "QX_STUB not set";
  }

  // The listing line the stub writes for `relative` extracted in `out`.
  std::string Listed(const std::string& out, const std::string& relative) const {
    return stub_.ListingLine(out, relative);
  }

  qxtest::StubUnderTest stub_;
};

TEST_F(QxpackE2E, RoundTripsThroughTheStub) {
  const std::string folder = stub_.folder();
  qxtest::MakeSampleTree(folder);
  qxtest::WriteText(folder + "/key", "k3y-16-bytes-max\n");
  qxtest::WriteText(folder + "/password", "a pass word\n");
  struct Case {
    const char* name;
    bool unchunked;
    bool key;
    bool password;
  } cases[] = {
      {"plain, chunked", false, false, false},
      {"plain, unchunked", true, false, false},
      {"key, chunked", false, true, false},
      {"key, unchunked", true, true, false},
      {"password, chunked", false, false, true},
      {"password, unchunked", true, false, true},
      {"key and password, chunked", false, true, true},
      {"key and password, unchunked", true, true, true},
  };
  const std::string setup = stub_.windows() ? "setup.exe" : "setup";
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> secrets;
    std::string typed;
    if (c.key) {
      secrets.insert(secrets.end(), {"--key-file", "key"});
      typed += "k3y-16-bytes-max\n";
    }
    if (c.password) {
      secrets.insert(secrets.end(), {"--password-file", "password"});
      typed += "a pass word\n";
    }
    std::vector<std::string> create = {
        "create", "-q", "-o", setup, "--stub", getenv("QX_STUB"), "--empty-folders"};
    if (c.unchunked) create.push_back("--unchunked");
    create.insert(create.end(), secrets.begin(), secrets.end());
    create.push_back("tree");
    ToolResult made = RunQxpack(QX_QXPACK, create, folder);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const auto source = qxtest::PackedPicture(folder + "/tree");

    // The stub, in a fresh folder.
    const std::string out = "out" + std::to_string(round);
    fs::create_directory(folder + "/" + out);
    qxtest::ProcessOptions options;
    options.input = typed;
    qxtest::ProcessResult r = stub_.Run("../" + setup, options, out);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(qxtest::PackedPicture(folder + "/" + out + "/tree"), source);

    // qxpack list names the same files, in the stub's order, with their sizes.
    std::vector<std::string> list = {"list"};
    list.insert(list.end(), secrets.begin(), secrets.end());
    list.push_back(setup);
    ToolResult listed = RunQxpack(QX_QXPACK, list, folder);
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    std::string expected = qxtest::kBanner;
    if (c.key) expected += "Please enter the key.>";
    if (c.password) expected += "Please enter the password.>";
    size_t files = 0;
    for (size_t at = listed.out.find("  tree/"); at != std::string::npos;
         at = listed.out.find("  tree/", at + 1)) {
      const size_t lineStart = listed.out.rfind('\n', at) + 1;
      const size_t lineEnd = listed.out.find('\n', at);
      const std::string path = listed.out.substr(at + 2, lineEnd - at - 2);
      const std::string size = listed.out.substr(lineStart, 11);
      ASSERT_EQ(source.count(path.substr(5)), 1u) << path;
      EXPECT_EQ(std::stoull(size), source.at(path.substr(5)).content.size()) << path;
      expected += Listed(folder + "/" + out, path);
      ++files;
    }
    EXPECT_EQ(files, 6u);
    EXPECT_EQ(r.output, expected);

    // qxpack test finds it whole, and qxpack extract gives the same tree.
    std::vector<std::string> test = {"test"};
    test.insert(test.end(), secrets.begin(), secrets.end());
    test.push_back(setup);
    EXPECT_EQ(RunQxpack(QX_QXPACK, test, folder).exitCode, 0);
    std::vector<std::string> extract = {"extract", "-q", "-C", out + "-qxpack"};
    extract.insert(extract.end(), secrets.begin(), secrets.end());
    extract.push_back(setup);
    ToolResult extracted = RunQxpack(QX_QXPACK, extract, folder);
    EXPECT_EQ(extracted.exitCode, 0) << extracted.err;
    EXPECT_EQ(qxtest::PackedPicture(folder + "/" + out + "-qxpack/tree"), source);
    ++round;
  }
}

// A program packed on Linux runs after the Linux stub extracted it: the
// modes come back less the umask. The Windows stub extracts the same files.
TEST_F(QxpackE2E, PackedProgramsStayExecutable) {
  const std::string folder = stub_.folder();
  fs::create_directories(folder + "/tree");
  qxtest::WriteText(folder + "/tree/run.sh", "#!/bin/sh\necho ran\n");
  qxtest::WriteText(folder + "/tree/notes", "private\n");
  ASSERT_EQ(chmod((folder + "/tree/run.sh").c_str(), 0755), 0);
  ASSERT_EQ(chmod((folder + "/tree/notes").c_str(), 0640), 0);
  const std::string setup = stub_.windows() ? "setup.exe" : "setup";
  ToolResult made = RunQxpack(
      QX_QXPACK, {"create", "-q", "-o", setup, "--stub", getenv("QX_STUB"), "tree"}, folder);
  ASSERT_EQ(made.exitCode, 0) << made.err;
  fs::create_directory(folder + "/out");
  const mode_t saved = umask(022);
  qxtest::ProcessResult r = stub_.Run("../" + setup, {}, "out");
  umask(saved);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(qxtest::ReadText(folder + "/out/tree/notes"), "private\n");
  if (stub_.windows()) return;
  struct stat st;
  ASSERT_EQ(stat((folder + "/out/tree/run.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(stat((folder + "/out/tree/notes").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  qxtest::ProcessOptions run;
  EXPECT_EQ(qxtest::RunProcess(folder + "/out/tree/run.sh", {}, run).output, "ran\n");
}

#endif  // QX_QXPACK

}  // namespace
