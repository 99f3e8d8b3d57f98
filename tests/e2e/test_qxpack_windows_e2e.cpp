// SPDX-License-Identifier: BSD-2-Clause
// qxpack.exe, the Windows build of qxpack, under Wine (qxpack_under_test.h):
// a Windows tree (names beyond ASCII, hidden and read-only files, an empty
// folder) comes out of the Windows stub with the names, times and attributes
// it was packed with; for the same inputs and options it writes the very
// bytes the Linux qxpack writes; and an interrupted create leaves nothing.
// Skipped unless the qxpack under test is another than the host build's.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "out_folder_test.h"
#include "qxpack/qxpack_test_util.h"
#include "qxpack_under_test.h"
#include "support/process.h"
#include "support/stub_under_test.h"
#include "support/test_data.h"
#include "support/writer_hooks.h"
#include "toolkit/writer.h"

namespace {

#ifdef QX_QXPACK

namespace fs = std::filesystem;
using qxtest::Picture;
using qxtest::RunQxpack;
using qxtest::ToolResult;

// Wine keeps the Windows attributes that the file's mode cannot hold
// (hidden, system) in this extended attribute, as a hexadecimal number.
constexpr char kWineAttributes[] = "user.DOSATTRIB";
constexpr unsigned kHidden = 0x2;
constexpr unsigned kSystem = 0x4;

bool SetWineAttributes(const std::string& path, unsigned attributes) {
  char text[16];
  snprintf(text, sizeof text, "0x%x", attributes);
  return setxattr(path.c_str(), kWineAttributes, text, strlen(text), 0) == 0;
}

unsigned WineAttributes(const std::string& path) {
  char text[64] = {};
  const ssize_t n = getxattr(path.c_str(), kWineAttributes, text, sizeof text - 1);
  return n > 0 ? static_cast<unsigned>(strtoul(text, nullptr, 16)) : 0;
}

// Compares two pictures entry by entry, naming what differs.
void ExpectSameTree(const std::map<std::string, qxtest::TreeEntry>& actual,
                    const std::map<std::string, qxtest::TreeEntry>& expected) {
  for (const auto& [path, e] : expected) {
    const auto at = actual.find(path);
    if (at == actual.end()) {
      ADD_FAILURE() << path << " is missing";
      continue;
    }
    const qxtest::TreeEntry& a = at->second;
    EXPECT_EQ(a.folder, e.folder) << path;
    EXPECT_EQ(a.content, e.content) << path;
    EXPECT_EQ(a.writeTime, e.writeTime) << path;
    EXPECT_EQ(a.accessTime, e.accessTime) << path;
    EXPECT_EQ(a.readOnly, e.readOnly) << path;
  }
  for (const auto& [path, a] : actual) {
    if (!expected.count(path)) ADD_FAILURE() << path << " was not packed";
  }
}

class QxpackWindowsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qxtest::OtherQxpack()) GTEST_SKIP() << "no qxpack.exe under test (QX_QXPACK_EXE)";
    if (!stub_.available() || !stub_.windows()) GTEST_SKIP() << "no Windows stub under Wine";
    folder_ = stub_.folder();
  }

  // The sample tree, and beside it what a Windows tree holds: names beyond
  // ASCII, a hidden file, a hidden system file, an empty folder.
  void MakeWindowsTree() {
    qxtest::MakeSampleTree(folder_);
    const std::string t = folder_ + "/tree";
    fs::create_directories(t + "/日本語");
    fs::create_directories(t + "/vide");
    qxtest::WriteText(t + "/café.txt", "crème\n");
    qxtest::WriteText(t + "/日本語/表.txt", "表\n");
    qxtest::WriteText(t + "/hidden.txt", "not shown\n");
    qxtest::WriteText(t + "/desktop.ini", "[.ShellClassInfo]\n");
    qxtest::SetTimes(t + "/café.txt", 1700000000, 1700000100);
    qxtest::SetTimes(t + "/日本語/表.txt", 1700086400, 1700086500);
    qxtest::SetTimes(t + "/hidden.txt", 1700172800, 1700172900);
    qxtest::SetTimes(t + "/desktop.ini", 1700259200, 1700259300);
  }

  qxtest::StubUnderTest stub_;
  std::string folder_;
};

TEST_F(QxpackWindowsE2E, WindowsTreeComesOutOfTheStubAsPacked) {
  MakeWindowsTree();
  const std::string t = folder_ + "/tree";
  if (!SetWineAttributes(t + "/hidden.txt", kHidden) ||
      !SetWineAttributes(t + "/desktop.ini", kHidden | kSystem)) {
    GTEST_SKIP() << "this file system keeps no extended attributes for Wine";
  }
  // Taken before packing (Wine sets the access times as it reads), and
  // reading may set them too: they are set again once it is taken.
  auto source = Picture(t);
  constexpr time_t kAccessed = 1700003600;
  qxtest::SetAccessTimes(t, kAccessed);
  for (auto& [path, entry] : source) {
    if (!entry.folder) entry.accessTime = kAccessed;
  }
  ToolResult made = RunQxpack(
      QX_QXPACK,
      {"create", "-q", "-o", "setup.exe", "--stub", getenv("QX_STUB"), "--empty-folders", "tree"},
      folder_);
  ASSERT_EQ(made.exitCode, 0) << made.err;
  EXPECT_EQ(made.err, "");

  // What qxpack.exe recorded: the attributes from the file system, no modes.
  ToolResult listed = RunQxpack(QX_QXPACK, {"list", "setup.exe"}, folder_);
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  const auto line = [&](const std::string& path) {
    const size_t at = listed.out.find("  " + path + "\n");
    if (at == std::string::npos) return std::string();
    return listed.out.substr(listed.out.rfind('\n', at) + 1, at - listed.out.rfind('\n', at) - 1);
  };
  EXPECT_NE(line("tree/hidden.txt").find(" -H-A  -  "), std::string::npos) << listed.out;
  EXPECT_NE(line("tree/desktop.ini").find(" -HSA  -  "), std::string::npos) << listed.out;
  EXPECT_NE(line("tree/docs/read only.txt").find(" R--A  -  "), std::string::npos) << listed.out;
  EXPECT_NE(line("tree/café.txt").find(" ---A  -  "), std::string::npos) << listed.out;
  EXPECT_NE(line("tree/日本語/表.txt").find("2023-11-15 22:13:20"), std::string::npos)
      << listed.out;

  // The 32-bit stub writes them back as they were.
  fs::create_directory(folder_ + "/out");
  qxtest::ProcessResult r = stub_.Run("../setup.exe", {}, "out");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  ExpectSameTree(Picture(folder_ + "/out/tree"), source);
  EXPECT_EQ(WineAttributes(folder_ + "/out/tree/hidden.txt") & (kHidden | kSystem), kHidden);
  EXPECT_EQ(WineAttributes(folder_ + "/out/tree/desktop.ini") & (kHidden | kSystem),
            kHidden | kSystem);
  EXPECT_EQ(WineAttributes(folder_ + "/out/tree/café.txt") & (kHidden | kSystem), 0u);

  // And so does qxpack.exe's own extract.
  ToolResult extracted =
      RunQxpack(QX_QXPACK, {"extract", "-q", "-C", "again", "setup.exe"}, folder_);
  ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
  ExpectSameTree(Picture(folder_ + "/again/tree"), source);
  EXPECT_EQ(WineAttributes(folder_ + "/again/tree/desktop.ini") & (kHidden | kSystem),
            kHidden | kSystem);
}

// Same inputs, same bytes: with the times fixed and no modes, qxpack.exe
// writes what the Linux qxpack writes. The attributes of a file agree when
// it is neither hidden nor a system file: both hosts record the archive bit
// (Linux always, Wine for every file) and read-only from the file.
TEST_F(QxpackWindowsE2E, SameInputsGiveTheLinuxQxpacksBytes) {
  qxtest::MakeSampleTree(folder_);
  fs::create_directories(folder_ + "/tree/日本語");
  qxtest::WriteText(folder_ + "/tree/café.txt", "crème\n");
  qxtest::WriteText(folder_ + "/tree/日本語/表.txt", "表\n");
  qxtest::WriteText(folder_ + "/key", "k3y-16-bytes-max\n");
  qxtest::WriteText(folder_ + "/password", "a pass word\n");
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--unchunked"},
      {"--store", "--password-file", "password"},
      {"--key-file", "key", "--legacy-key", "--empty-folders"},
  };
  int round = 0;
  for (const std::vector<std::string>& options : cases) {
    SCOPED_TRACE("case " + std::to_string(round));
    std::vector<std::string> create = {"create",          "-q",      "--stub",
                                       getenv("QX_STUB"), "--mtime", "2024-05-01T10:00:00",
                                       "--no-modes"};
    create.insert(create.end(), options.begin(), options.end());
    create.insert(create.end(), {"-o", "", "tree"});
    const std::string linux = "linux" + std::to_string(round) + ".exe";
    const std::string windows = "windows" + std::to_string(round) + ".exe";
    create[create.size() - 2] = linux;
    ToolResult a = qxtest::RunTool(QX_QXPACK, create, folder_);
    ASSERT_EQ(a.exitCode, 0) << a.err;
    create[create.size() - 2] = windows;
    ToolResult b = RunQxpack(QX_QXPACK, create, folder_);
    ASSERT_EQ(b.exitCode, 0) << b.err;
    const std::vector<uint8_t> fromLinux = qxtest::ReadFileBytes(folder_ + "/" + linux);
    const std::vector<uint8_t> fromWindows = qxtest::ReadFileBytes(folder_ + "/" + windows);
    EXPECT_GT(fromLinux.size(), stub_.stubBytes().size());
    EXPECT_TRUE(fromLinux == fromWindows) << linux << " and " << windows << " differ";
    ++round;
  }
}

// Ctrl+C while the output is written: neither the output nor its
// temporary file stays, and qxpack.exe ends as an interrupted program does.
TEST_F(QxpackWindowsE2E, InterruptedCreateLeavesNothing) {
  fs::create_directories(folder_ + "/tree");
  qxtest::WriteFileBytes(folder_ + "/tree/big.bin", qxtest::Noise(96 << 20, 3));
  fs::create_directories(folder_ + "/made");
  const qxtest::QxpackLaunch launch = qxtest::LaunchQxpack(
      QX_QXPACK, {"create", "-q", "--stub", getenv("QX_STUB"), "-o", "made/setup.exe", "tree"});
  // The signal goes as soon as data reaches the temporary file.
  qxtest::SignalOnFolderEvent interrupt(
      folder_ + "/made", IN_MODIFY, SIGINT, [](const struct inotify_event& e) {
        return e.len > 0 && strncmp(e.name, "setup.exe.", 10) == 0;
      });
  ASSERT_TRUE(interrupt.watching());
  qxtest::ProcessOptions options;
  options.workingDir = folder_;
  options.environment = launch.environment;
  options.keepErrorApart = true;
  options.onStart = interrupt.OnStart();
  qxtest::ProcessResult r = qxtest::RunProcess(launch.program, launch.arguments, options);
  interrupt.Stop();
  EXPECT_TRUE(interrupt.sent());
  EXPECT_EQ(r.exitCode, qxtest::kControlCExit) << r.error;
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(folder_ + "/made")) {
    left.push_back(e.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{});
}

// Names that Windows would take for other names: an overlong form of "../"
// (which a lenient UTF-8 decoder turns into it), a trailing dot, a case
// twin, a stream. qxpack.exe extract refuses each (exit 3) and writes
// nothing anywhere, whatever the stub: the Windows one's file, and an
// archive on its own (judged by the Linux rules elsewhere).
TEST_F(QxpackWindowsE2E, ExtractRefusesWhatWindowsWouldTakeForAnotherName) {
  const std::vector<uint8_t> stub = qxtest::ReadFileBytes(getenv("QX_STUB"));
  const struct {
    const char* what;
    std::vector<std::string> names;
  } cases[] = {
      {"an overlong \"../../\"",
       {"\xC0\xAE\xC0\xAE\xC0\xAF\xC0\xAE\xC0\xAE\xC0\xAF"
        "escaped.txt"}},
      {"a trailing dot", {"keep.txt."}},
      {"a case twin", {"KEEP.TXT"}},
      {"a stream", {"keep.txt:hidden"}},
  };
  for (const auto& c : cases) {
    ArchiveImage image;
    {
      const WriterTakesAnyName anyName;
      ArchiveDescription d;
      d.files = {{"keep.txt", -1, {'k'}}};
      for (const std::string& name : c.names) d.files.push_back({name, -1, {'x'}});
      image = BuildArchive(d);
    }
    for (bool withStub : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (withStub ? ", Windows stub" : ", archive alone"));
      fs::remove_all(folder_ + "/deep");
      fs::create_directories(folder_ + "/deep/a/b");
      qxtest::WriteFileBytes(folder_ + "/deep/in.qx",
                             withStub ? AppendToStub(stub, image) : image.bytes);
      const ToolResult r =
          RunQxpack(QX_QXPACK, {"extract", "-q", "-C", "a/b/out", "in.qx"}, folder_ + "/deep");
      EXPECT_EQ(r.exitCode, 3) << r.err;
      std::vector<std::string> written;
      for (const auto& e : fs::recursive_directory_iterator(folder_ + "/deep")) {
        if (e.is_regular_file() && e.path().filename() != "in.qx") {
          written.push_back(e.path().string());
        }
      }
      EXPECT_EQ(written, std::vector<std::string>{});
    }
  }
}

#endif  // QX_QXPACK

}  // namespace
