// SPDX-License-Identifier: BSD-2-Clause
// The stub as a whole process: banner, own file, header checks, exit codes
// and the error line. Archives here are a header and an empty catalogue.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "format/format.h"
#include "support/stub_under_test.h"

namespace {

using qxtest::kBanner;
using qxtest::ProcessOptions;
using qxtest::StubUnderTest;

// A header and an empty catalogue: no names, folders or files.
std::vector<uint8_t> EmptyArchive(uint8_t flags = kFlagVersion5, uint16_t magic = kArchiveMagic,
                                  uint32_t headerLength = kArchiveHeaderSize) {
  std::vector<uint8_t> a(kArchiveHeaderSize);
  StoreArchiveHeader(a.data(), ArchiveHeader{flags, 0, 0, 0, magic, headerLength});
  // Extra header bytes, which the stub skips unread.
  if (headerLength > kArchiveHeaderSize && headerLength < 4096) a.resize(headerLength, 0xEE);
  const uint8_t catalogue[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  //                           pool  folders fileCount   framedTotal
  a.insert(a.end(), catalogue, catalogue + sizeof catalogue);
  return a;
}

class RunE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!stub_.available()) GTEST_SKIP() << "QX_STUB not set";
  }
  StubUnderTest stub_;
};

TEST_F(RunE2E, HeaderChecksGiveExitCodes) {
  struct Case {
    const char* name;
    std::vector<uint8_t> archive;
    int exitCode;
  } cases[] = {
      {"valid header, empty catalogue", EmptyArchive(), 0},
      {"unread flag bits and a longer header region", EmptyArchive(0x57, kArchiveMagic, 40), 0},
      {"wrong magic", EmptyArchive(kFlagVersion5, 0x5852), 3},
      {"version 4", EmptyArchive(0x40), 3},
      {"version 6", EmptyArchive(0x60), 3},
      {"header region reaching back before the file",
       EmptyArchive(0x50, kArchiveMagic, 0xF0000000u), 3},
  };
  for (const Case& c : cases) {
    std::string file = stub_.WriteSelfExtractor("setup", c.archive);
    auto r = stub_.Run(file, ProcessOptions{});
    EXPECT_EQ(r.exitCode, c.exitCode) << c.name;
    // Redirected output: the banner and nothing else, never the error line.
    EXPECT_EQ(r.output, kBanner) << c.name;
  }
}

TEST_F(RunE2E, TrailerPointingNowhere) {
  struct Case {
    const char* name;
    uint32_t base;
  } cases[] = {
      {"archive offset 0: the stub's own bytes are no header", 0},
      {"archive offset past the end of the file", 0x7FFFFFF0},
      {"archive offset beyond a signed 32-bit distance", 0x80000000u},
      {"trailer of all ones", 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = stub_.stubBytes();
    uint8_t trailer[4];
    StoreU32(trailer, c.base);
    bytes.insert(bytes.end(), trailer, trailer + 4);
    std::string file = stub_.WriteExecutable("setup", bytes);
    EXPECT_EQ(stub_.Run(file, ProcessOptions{}).exitCode, 3) << c.name;
  }
}

TEST_F(RunE2E, BareStubIsBroken) {
  std::string file = stub_.WriteExecutable("bare", stub_.stubBytes());
  auto r = stub_.Run(file, ProcessOptions{});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.output, kBanner);
}

TEST_F(RunE2E, ErrorLineAppearsOnATerminal) {
  std::string file = stub_.WriteSelfExtractor("setup", EmptyArchive(kFlagVersion5, 0x1234));
  ProcessOptions options;
  options.terminal = true;
  auto r = stub_.Run(file, options);
  r.output = qxtest::StripTerminalControls(r.output);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_NE(r.output.find("Quorvel SelfExtractor"), std::string::npos) << r.output;
  // The line ends without a line break.
  const std::string line = "Error   3 : The archive file is broken.";
  ASSERT_GE(r.output.size(), line.size()) << r.output;
  EXPECT_EQ(r.output.substr(r.output.size() - line.size()), line) << r.output;
}

TEST_F(RunE2E, FindsItsOwnFileWhateverItWasStartedBy) {
  std::string file = stub_.WriteSelfExtractor("setup", EmptyArchive());
  if (stub_.windows()) {
    // Started by its bare name without the extension, from its own folder.
    EXPECT_EQ(stub_.Run("setup", ProcessOptions{}).exitCode, 0);
    EXPECT_EQ(stub_.Run("SETUP.EXE", ProcessOptions{}).exitCode, 0);
  } else {
    // Argument 0 says nothing useful: the stub still opens its own file.
    ProcessOptions options;
    options.argv0 = "no-such-name";
    EXPECT_EQ(stub_.Run(file, options).exitCode, 0);
    ASSERT_EQ(symlink(file.c_str(), (stub_.folder() + "/other name").c_str()), 0);
    EXPECT_EQ(stub_.Run("other name", ProcessOptions{}).exitCode, 0);
  }
  // From another folder, by a relative path.
  ASSERT_EQ(mkdir((stub_.folder() + "/sub").c_str(), 0755), 0);
  EXPECT_EQ(stub_.Run("../" + file, ProcessOptions{}, "sub").exitCode, 0);
}

TEST_F(RunE2E, ArgumentsThatAreNoOptionsAreIgnored) {
  std::string file = stub_.WriteSelfExtractor("setup", EmptyArchive());
  const auto [program, arguments] = stub_.windows() ? stub_.Launch(file, {"x", "\"q q\""})
                                                    : stub_.Launch("./" + file, {"x", "y z"});
  auto r = qxtest::RunProcess(program, arguments, [&] {
    ProcessOptions o;
    o.workingDir = stub_.folder();
    o.environment = {"WINEDEBUG=-all"};
    return o;
  }());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, kBanner);
}

}  // namespace
