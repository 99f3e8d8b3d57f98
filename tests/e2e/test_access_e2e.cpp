// SPDX-License-Identifier: BSD-2-Clause
// Key and password prompts of the stub as a whole process: byte-exact
// dialogue through pipes, the end of input, and the terminal's own mode
// coming back whatever way the stub ends.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <string>

#include "support/process.h"
#include "support/stub_under_test.h"
#include "toolkit/writer.h"

namespace {

using qxtest::kBanner;
using qxtest::ProcessOptions;
using qxtest::ProcessResult;
using qxtest::StubUnderTest;

constexpr char kKeyPrompt[] = "Please enter the key.>";
constexpr char kKeyWrong[] = "The key is not correct.\n";
constexpr char kPasswordPrompt[] = "Please enter the password.>";
constexpr char kPasswordWrong[] = "The password is not correct.\n";

class AccessE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!stub_.available()) GTEST_SKIP() << "QX_STUB not set";
    ASSERT_EQ(mkdir((stub_.folder() + "/out").c_str(), 0755), 0);
  }

  ProcessResult Run(const ArchiveDescription& d, ProcessOptions options) {
    file_ = stub_.WriteSelfExtractor("setup", BuildArchive(d).bytes);
    return stub_.Run("../" + file_, options, "out");
  }

  StubUnderTest stub_;
  std::string file_;
};

ArchiveDescription Locked(std::optional<std::string> key, std::optional<std::string> password) {
  ArchiveDescription d;
  d.key = key;
  d.password = password;
  d.files = {{"secret.txt", -1, {'s'}}};
  d.files[0].writeTime = 1600000000;
  return d;
}

TEST_F(AccessE2E, DialogueIsByteExact) {
  struct Case {
    const char* name;
    std::optional<std::string> key;
    std::optional<std::string> password;
    std::string input;
    int exitCode;
    std::string dialogue;  // between the banner and the listing
  } cases[] = {
      {"right key at the third attempt",
       "Key",
       {},
       "key\nKEY\nKey\n",
       0,
       std::string(kKeyPrompt) + kKeyWrong + kKeyPrompt + kKeyWrong + kKeyPrompt},
      {"three wrong keys",
       "Key",
       {},
       "a\nb\nc\n",
       4,
       std::string(kKeyPrompt) + kKeyWrong + kKeyPrompt + kKeyWrong + kKeyPrompt + kKeyWrong},
      {"input closed at the key prompt: three failures, no hang",
       "Key",
       {},
       "",
       4,
       std::string(kKeyPrompt) + kKeyWrong + kKeyPrompt + kKeyWrong + kKeyPrompt + kKeyWrong},
      {"an empty key is a failed attempt",
       "Key",
       {},
       "\nKey\n",
       0,
       std::string(kKeyPrompt) + kKeyWrong + kKeyPrompt},
      {"only the first 16 characters of a key count",
       "0123456789abcdef",
       {},
       "0123456789abcdefXYZ\n",
       0,
       kKeyPrompt},
      {"wrong password twice",
       {},
       "Pw",
       "pw\n\nPw\n",
       0,
       std::string(kPasswordPrompt) + kPasswordWrong + kPasswordPrompt + kPasswordWrong +
           kPasswordPrompt},
      {"three wrong passwords",
       {},
       "Pw",
       "x\ny\nz\n",
       1,
       std::string(kPasswordPrompt) + kPasswordWrong + kPasswordPrompt + kPasswordWrong +
           kPasswordPrompt + kPasswordWrong},
      {"an empty password matches an empty entry", {}, "", "\n", 0, kPasswordPrompt},
      {"key, then password", "K", "P", "K\nP\n", 0, std::string(kKeyPrompt) + kPasswordPrompt},
      {"right key, input ends at the password", "K", "P", "K\n", 1,
       std::string(kKeyPrompt) + kPasswordPrompt + kPasswordWrong + kPasswordPrompt +
           kPasswordWrong + kPasswordPrompt + kPasswordWrong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessOptions options;
    options.input = c.input;
    ProcessResult r = Run(Locked(c.key, c.password), options);
    EXPECT_EQ(r.exitCode, c.exitCode);
    std::string expected = kBanner + c.dialogue;
    if (c.exitCode == 0) {
      std::string listing = r.output.substr(std::min(r.output.size(), expected.size()));
      EXPECT_NE(listing.find("secret.txt\r\n"), std::string::npos) << r.output;
      EXPECT_EQ(r.output.substr(0, expected.size()), expected);
    } else {
      EXPECT_EQ(r.output, expected);
    }
  }
}

// Redirected input ends a line at "\n", "\r\n" or "\r", on every system
// (printf 'secret\n' | setup): at the key and password prompts and at the
// overwrite prompt, whose answer drops the rest of its line.
TEST_F(AccessE2E, EveryLineEndEndsAnEntry) {
  struct Case {
    const char* name;
    std::string input;
    int exitCode;
    std::string dialogue;
  } cases[] = {
      {"LF", "K\nP\ny\n", 0, ""},
      {"CR LF", "K\r\nP\r\ny\r\n", 0, ""},
      {"CR", "K\rP\ry\r", 0, ""},
      {"mixed", "K\rP\r\nyes\n", 0, ""},
      {"an answer's line dropped up to a CR, the next line read", "K\nP\nmaybe\ry\n", 0, ""},
      {"an empty LF line is a wrong key", "\nK\nP\ny\n", 0, std::string(kKeyPrompt) + kKeyWrong},
      {"three LF lines, all wrong", "a\nb\nc\n", 4,
       std::string(kKeyPrompt) + kKeyWrong + kKeyPrompt + kKeyWrong + kKeyPrompt + kKeyWrong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An older file of the same name: the stub asks before it overwrites.
    const std::string existing = stub_.folder() + "/out/secret.txt";
    {
      FILE* f = fopen(existing.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      fputs("old", f);
      fclose(f);
    }
    const struct utimbuf old = {1000000000, 1000000000};
    ASSERT_EQ(utime(existing.c_str(), &old), 0);
    ProcessOptions options;
    options.input = c.input;
    options.lineEndsAsGiven = true;
    ArchiveDescription d = Locked("K", "P");
    ProcessResult r = Run(d, options);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    if (c.exitCode == 0) {
      // Overwritten at the answer "y".
      EXPECT_EQ(qxtest::ReadFileBytes(existing), std::vector<uint8_t>{'s'}) << r.output;
      const std::string start = kBanner + c.dialogue + kKeyPrompt + kPasswordPrompt;
      EXPECT_EQ(r.output.substr(0, start.size()), start);
    }
  }
}

TEST_F(AccessE2E, KeyTypedOnATerminalIsMaskedAndNeverShown) {
  // Wine's console on a POSIX terminal echoes keys typed ahead of the read
  // and does not pass Enter through as a raw console would.
  if (stub_.windows()) GTEST_SKIP() << "Wine does not emulate raw console input on a terminal";
  ProcessOptions options;
  options.terminal = true;
  options.script = {{kKeyPrompt, "wrong\r"}, {kKeyPrompt, "s3cret\r"}};
  ProcessResult r = Run(Locked("s3cret", {}), options);
  std::string screen = qxtest::StripTerminalControls(r.output);
  EXPECT_EQ(r.exitCode, 0) << screen;
  EXPECT_EQ(screen.find("s3cret"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("wrong"), std::string::npos) << screen;
  EXPECT_NE(screen.find(std::string(kKeyPrompt) + "*****\r\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find(std::string(kKeyPrompt) + "******\r\n"), std::string::npos) << screen;
}

TEST_F(AccessE2E, InterruptAtTheKeyPromptGivesTheTerminalBack) {
  if (stub_.windows()) GTEST_SKIP() << "terminal modes are the POSIX layer's";
  file_ = stub_.WriteSelfExtractor("setup", BuildArchive(Locked("k", {})).bytes);
  struct Case {
    const char* name;
    const char* key;
    const char* exit;
  } cases[] = {{"Ctrl+C", "\x03", "exit=130"}, {"Ctrl+\\", "\x1c", "exit=131"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The shell outlives the stub and shows the terminal's mode afterwards.
    ProcessOptions options;
    options.terminal = true;
    options.workingDir = stub_.folder();
    options.script = {{kKeyPrompt, c.key}};
    ProcessResult r = qxtest::RunProcess(
        "/bin/sh",
        {"-c", "trap : INT QUIT; " + stub_.ShellCommand(file_) + "; echo \"exit=$?\"; stty -a"},
        options);
    std::string screen = qxtest::StripTerminalControls(r.output);
    EXPECT_NE(screen.find(c.exit), std::string::npos) << screen;
    // Line input and echo are on again.
    EXPECT_NE(screen.find(" icanon"), std::string::npos) << screen;
    EXPECT_NE(screen.find(" echo "), std::string::npos) << screen;
    EXPECT_EQ(screen.find("-icanon"), std::string::npos) << screen;
  }
}

// Windows: Ctrl+C at the key prompt ends the run as an interrupted console
// program ends, with STATUS_CONTROL_C_EXIT (Wine turns the terminal's
// interruption into Ctrl+C for the program).
TEST_F(AccessE2E, InterruptAtTheKeyPromptEndsWithControlCExit) {
  if (!stub_.windows()) GTEST_SKIP() << "the POSIX stub ends by the signal (the test above)";
  file_ = stub_.WriteSelfExtractor("setup", BuildArchive(Locked("k", {})).bytes);
  ProcessOptions options;
  options.terminal = true;
  options.workingDir = stub_.folder();
  options.environment = {"WINEDEBUG=-all"};
  options.script = {{kKeyPrompt, ""}, {"", ""}, {"", "\x03"}};
  ProcessResult r = qxtest::RunProcess(
      "/bin/sh", {"-c", "trap : INT; " + stub_.ShellCommand(file_) + "; echo \"exit=$?\""},
      options);
  const std::string screen = qxtest::StripTerminalControls(r.output);
  EXPECT_NE(screen.find("exit=" + std::to_string(qxtest::kControlCExit)), std::string::npos)
      << screen;
  EXPECT_EQ(screen.find("The key is not correct"), std::string::npos) << screen;
}

// Ctrl+Z at the key prompt: the shell gets its terminal mode while the stub
// is stopped, and after fg the rest of the key is typed unseen as before.
TEST_F(AccessE2E, StoppedAndContinuedAtTheKeyPrompt) {
  if (stub_.windows()) GTEST_SKIP() << "job control is the POSIX layer's";
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash for job control";
  file_ = stub_.WriteSelfExtractor("setup", BuildArchive(Locked("k3yk3y", {})).bytes);
  ProcessOptions options;
  options.terminal = true;
  options.workingDir = stub_.folder() + "/out";
  options.environment = {"PS1=qx> ", "TERM=dumb"};
  options.script = {{"qx> ", stub_.ShellCommand("../" + file_) + "\r"},
                    {kKeyPrompt, "k3"},
                    {"", ""},
                    {"", "\x1a"},
                    {"Stopped", "stty -a\r"},
                    {"qx> ", "fg\r"},
                    {"", ""},
                    {"", "yk3y\r"},
                    {"secret.txt", ""},
                    {"qx> ", "echo \"exit=$?\"; exit\r"}};
  options.timeoutSeconds = 30;
  ProcessResult r = qxtest::RunProcess("/bin/bash", {"--norc", "--noprofile", "-i"}, options);
  std::string screen = qxtest::StripTerminalControls(r.output);
  // While stopped, the shell had line input and echo.
  const size_t stopped = screen.find("Stopped");
  ASSERT_NE(stopped, std::string::npos) << screen;
  EXPECT_NE(screen.find(" icanon", stopped), std::string::npos) << screen;
  EXPECT_NE(screen.find(" echo ", stopped), std::string::npos) << screen;
  // After fg: the key's rest unseen, one star per byte, Enter ends it.
  EXPECT_EQ(screen.find("yk3y"), std::string::npos) << screen;
  EXPECT_NE(screen.find("****"), std::string::npos) << screen;
  EXPECT_NE(screen.find("exit=0"), std::string::npos) << screen;
}

}  // namespace
