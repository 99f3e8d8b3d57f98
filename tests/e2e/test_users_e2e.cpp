// SPDX-License-Identifier: BSD-2-Clause
// The stub where users start it: by name along PATH from another folder,
// with a request for help, unattended with its output redirected, and on a
// terminal that nobody has to close; and what it says when a file stands
// where a folder of the archive goes.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "e2e/out_folder_test.h"
#include "support/process.h"
#include "support/stub_under_test.h"
#include "support/test_data.h"
#include "toolkit/writer.h"

namespace {

namespace fs = std::filesystem;
using qxtest::B;
using qxtest::kBanner;
using qxtest::ProcessOptions;
using qxtest::ProcessResult;

// The error line of a broken archive, which has no line end of its own.
const char kBrokenLine[] = "Error   3 : The archive file is broken.";

class UsersE2E : public qxtest::OutFolderTest {
 protected:
  // One file at the top and one in the folder "docs".
  static ArchiveDescription TwoFiles() {
    ArchiveDescription d;
    d.folders = {{"docs"}};
    d.files = {{"top.txt", -1, B("top")}, {"a.txt", 0, B("in docs")}};
    return d;
  }

  // Writes the self-extracting file of `d` and runs it in the output folder
  // with `arguments`.
  ProcessResult RunWith(const ArchiveDescription& d, const std::vector<std::string>& arguments,
                        ProcessOptions options = {}) {
    file_ = stub_.WriteSelfExtractor("setup", BuildArchive(d).bytes);
    const auto [program, all] = stub_.Launch("../" + file_, arguments);
    options.workingDir = out_;
    options.environment.push_back("WINEDEBUG=-all");
    return qxtest::RunProcess(program, all, options);
  }

  bool OutIsEmpty() const { return fs::is_empty(out_); }

  // The system's code for a folder whose name a file has taken.
  std::string FolderTakenCode() const { return stub_.windows() ? "[183] ... " : "[17] ... "; }
};

TEST_F(UsersE2E, StartedByNameAlongPathFromAnotherFolder) {
  const std::string bin = stub_.folder() + "/bin";
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  file_ = stub_.WriteSelfExtractor("setup", BuildArchive(TwoFiles()).bytes);
  ASSERT_EQ(rename((stub_.folder() + "/" + file_).c_str(), (bin + "/" + file_).c_str()), 0);
  ProcessOptions options;
  options.workingDir = out_;
  options.environment = {"WINEDEBUG=-all"};
  ProcessResult r;
  if (stub_.windows()) {
    // cmd.exe finds "setup" along PATH and passes the name as typed.
    const auto [wine, unused] = stub_.Launch(file_);
    r = qxtest::RunProcess(
        wine, {"cmd", "/c", "set PATH=" + stub_.Native("Z:" + bin) + ";%PATH% & setup"}, options);
  } else {
    if (stub_.Launch(file_).first != file_) GTEST_SKIP() << "a shell starts no emulated stub";
    r = qxtest::RunProcess("/bin/sh", {"-c", "PATH=\"$0:$PATH\" exec setup", bin}, options);
  }
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output,
            kBanner + stub_.ListingLine(out_, "top.txt") + stub_.ListingLine(out_, "docs/a.txt"));
  EXPECT_EQ(qxtest::ReadFileBytes(out_ + "/docs/a.txt"), B("in docs"));
}

TEST_F(UsersE2E, HelpRequestsAnswerAndCreateNothing) {
  const std::string general =
      "This program is a self-extracting archive.\r\n"
      "Run without arguments, it extracts its files into the current folder.\r\n"
      "It asks before it overwrites an existing file.\r\n";
  const std::string optionLines =
      "Options:\r\n"
      "  -d DIR, --target DIR  extract into DIR, made when missing\r\n"
      "  -y, --yes             overwrite existing files, not newer ones\r\n"
      "  -n, --no-overwrite    keep existing files\r\n"
      "  -l, --list            list the files (times in UTC)\r\n"
      "  -t, --test            check the files, write nothing\r\n"
      "  -q, --quiet           no file names, no stars\r\n" +
      std::string(stub_.windows() ? "  -h, -?, /?, --help    this text\r\n"
                                  : "  -h, -?, --help        this text\r\n") +
      "  --                    end of the options\r\n"
      "Exit codes: 0 done, 1 wrong password, 2 usage error, 3 broken archive or failed check, 4 "
      "wrong key, 6 no codec tables, 100 system error, " +
      (stub_.windows() ? "0xC000013A" : "128 + signal (130: Ctrl+C)") +
      " interrupted.\r\n"
      "A key and a password come from standard input, one line each.\r\n";
  const std::string key = "It will ask for a key.\r\n";
  const std::string password = "It will ask for a password.\r\n";
  struct Case {
    const char* request;
    std::optional<std::string> key, password;
    std::string says;
  } const cases[] = {
      {"/?", "k", "p", key + password},
      {"-?", "k", "p", key + password},
      {"-h", "k", "p", key + password},
      {"--help", "k", "p", key + password},
      {"--help", "k", std::nullopt, key},
      {"--help", std::nullopt, "p", password},
      {"--help", std::nullopt, std::nullopt, "It will ask for neither a key nor a password.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.request) + (c.key ? " key" : "") + (c.password ? " password" : ""));
    ArchiveDescription d = TwoFiles();
    d.key = c.key;
    d.password = c.password;
    // Standard input is empty: a prompt would end the run with 4 or 1.
    ProcessResult r = RunWith(d, {c.request});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, kBanner + general + optionLines + c.says);
    EXPECT_TRUE(OutIsEmpty());
  }
  // A broken archive: what can be said without it, then its error.
  std::vector<uint8_t> broken = stub_.stubBytes();
  broken.insert(broken.end(), {0, 0, 0, 0});
  const std::string file = stub_.WriteExecutable("broken", broken);
  const auto [program, all] = stub_.Launch("../" + file, {"--help"});
  ProcessOptions options;
  options.workingDir = out_;
  options.environment = {"WINEDEBUG=-all"};
  options.keepErrorApart = true;
  ProcessResult r = qxtest::RunProcess(program, all, options);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.output, kBanner + general + optionLines);
  EXPECT_EQ(r.error, kBrokenLine);
  EXPECT_TRUE(OutIsEmpty());
}

TEST_F(UsersE2E, RedirectedRunLeavesItsErrorLineOnStandardError) {
  ArchiveDescription d = TwoFiles();
  ArchiveImage image = BuildArchive(d);
  // The archive ends inside the second file's data.
  image.bytes.resize(image.layout.fileData[1].offset + 3);
  ProcessOptions options;
  options.keepErrorApart = true;
  ProcessResult r = Extract(image, options);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.output,
            kBanner + stub_.ListingLine(out_, "top.txt") + stub_.ListingLine(out_, "docs/a.txt"));
  EXPECT_EQ(r.error, kBrokenLine);

  // Both into one log, as `setup >log 2>&1` does: the error line last.
  Fresh();
  ProcessOptions shell;
  shell.workingDir = out_;
  shell.environment = {"WINEDEBUG=-all"};
  const auto [program, all] = stub_.Launch("../" + file_);
  std::string command = "exec \"$0\"";
  for (size_t i = 0; i < all.size(); ++i) command += " \"$" + std::to_string(i + 1) + "\"";
  std::vector<std::string> arguments = {"-c", command + " >../log 2>&1", program};
  arguments.insert(arguments.end(), all.begin(), all.end());
  r = qxtest::RunProcess("/bin/sh", arguments, shell);
  EXPECT_EQ(r.exitCode, 3);
  const std::vector<uint8_t> log = qxtest::ReadFileBytes(stub_.folder() + "/log");
  EXPECT_EQ(std::string(log.begin(), log.end()), kBanner + stub_.ListingLine(out_, "top.txt") +
                                                     stub_.ListingLine(out_, "docs/a.txt") +
                                                     kBrokenLine);
}

TEST_F(UsersE2E, FileWhereAFolderGoesGivesTheSystemsReason) {
  struct Case {
    const char* name;
    const char* taken;   // the file in the way, below the output folder
    bool folderTree;     // the archive creates its whole tree first
    const char* listed;  // the path listed before the error line, if any
  } const cases[] = {
      {"the file's folder", "docs", false, "docs/a.txt"},
      {"a folder below it", "docs/sub", false, "docs/sub/b.txt"},
      {"with the whole tree made first", "docs", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    ArchiveDescription d = TwoFiles();
    d.folders.push_back({"sub", 0});
    d.files.push_back({"b.txt", 1, B("in sub")});
    d.createFolderTree = c.folderTree;
    const std::string taken = out_ + "/" + c.taken;
    fs::create_directories(fs::path(taken).parent_path());
    qxtest::WriteFileBytes(taken, B("mine"));
    ProcessOptions options;
    options.keepErrorApart = true;
    ProcessResult r = Extract(BuildArchive(d), options);
    EXPECT_EQ(r.exitCode, 100);
    EXPECT_EQ(r.error.rfind("Error 100 : System error.\r\n" + FolderTakenCode(), 0), 0u) << r.error;
    EXPECT_EQ(r.error.find("Success"), std::string::npos) << r.error;
    const std::string listed = c.listed ? stub_.ListingLine(out_, c.listed) : "";
    ASSERT_GE(r.output.size(), listed.size());
    EXPECT_EQ(r.output.substr(r.output.size() - listed.size()), listed) << r.output;
    EXPECT_EQ(qxtest::ReadFileBytes(taken), B("mine"));
  }
}

TEST_F(UsersE2E, NoRunOnATerminalWaitsForAKey) {
  // A terminal (on Windows: Wine's console over it, whose window nobody
  // sees) is no console window of the stub's own: the run ends at once,
  // with nothing typed.
  ArchiveDescription d = TwoFiles();
  ArchiveImage broken = BuildArchive(d);
  broken.bytes.resize(broken.layout.fileData[1].offset + 3);
  struct Case {
    const char* name;
    ArchiveImage image;
    int exitCode;
  } const cases[] = {{"extracted", BuildArchive(d), 0}, {"broken", broken, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    ProcessOptions options;
    options.terminal = true;
    options.timeoutSeconds = 30;
    ProcessResult r = Extract(c.image, options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.output.find("Press Enter"), std::string::npos) << r.output;
  }
}

}  // namespace
