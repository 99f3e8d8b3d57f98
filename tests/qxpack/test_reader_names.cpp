// SPDX-License-Identifier: BSD-2-Clause
// Names are judged by the rules of the system whose stub the file carries:
// a name the Windows stub refuses is refused in a Windows self-extracting
// file by list, test and extract alike, and the same name in a Linux one
// passes where Linux takes it. Beside them, what holds whatever the stub:
// paths within the stub's limit, and files whose data overlaps.
#include <stdint.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "format/format.h"
#include "qxpack_test_util.h"
#include "support/reader_verdict.h"
#include "support/temp_dir.h"
#include "support/writer_hooks.h"
#include "toolkit/writer.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The first bytes of a Windows program (an MZ header pointing at its PE
// signature) and of a Linux one: all the reader looks at.
Bytes WindowsStub() {
  Bytes stub(0x80, 0);
  stub[0] = 'M';
  stub[1] = 'Z';
  stub[0x3C] = 0x40;
  stub[0x40] = 'P';
  stub[0x41] = 'E';
  return stub;
}

Bytes LinuxStub() {
  Bytes stub(0x80, 0);
  stub[0] = 0x7F;
  stub[1] = 'E';
  stub[2] = 'L';
  stub[3] = 'F';
  return stub;
}

// An archive of keep.txt and the files `names` in the folder "f" (or, with
// `atTop`, beside keep.txt), written whatever the names.
ArchiveImage WithNames(const std::vector<std::string>& names, bool atTop = false) {
  const WriterTakesAnyName anyName;
  ArchiveDescription d;
  d.folders = {{"f"}};
  d.files = {{"keep.txt", -1, {'k'}}};
  for (const std::string& name : names) d.files.push_back({name, atTop ? -1 : 0, {'x'}});
  return BuildArchive(d);
}

struct NameCase {
  const char* what;
  std::vector<std::string> names;
  bool atTop;
  bool linuxTakes;  // the Linux stub writes it
};

const std::vector<NameCase>& NameCases() {
  static const std::vector<NameCase> cases = {
      {"a device name", {"CON"}, false, true},
      {"a device name with an extension", {"COM1.log"}, false, true},
      {"a trailing dot", {"x.txt."}, false, true},
      {"a trailing blank", {"x.txt "}, false, true},
      {"a character Windows does not take", {"q?.txt"}, false, true},
      {"an alternate data stream", {"keep.txt:hidden"}, true, true},
      {"an overlong form of \"../\" (not UTF-8)", {"\xC0\xAE\xC0\xAE\xC0\xAFup.txt"}, false, true},
      {"a case twin of another file", {"KEEP.TXT"}, true, true},
      {"a case twin beyond ASCII", {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"}, false, true},
      {"a file named as its folder's sibling folder", {"F"}, true, true},
      {"a name of 300 bytes", {std::string(300, 'n')}, false, false},
  };
  return cases;
}

TEST(ReaderNames, JudgedByTheRulesOfTheStubTheFileCarries) {
  for (const NameCase& c : NameCases()) {
    SCOPED_TRACE(c.what);
    const ArchiveImage image = WithNames(c.names, c.atTop);
    const qxtest::ReaderVerdict windows =
        qxtest::ReadLikeTheStub(AppendToStub(WindowsStub(), image), "");
    const qxtest::ReaderVerdict linux =
        qxtest::ReadLikeTheStub(AppendToStub(LinuxStub(), image), "");
    EXPECT_EQ(windows.kind, qxtest::ReaderVerdict::kBroken);
    EXPECT_EQ(linux.kind,
              c.linuxTakes ? qxtest::ReaderVerdict::kAccepted : qxtest::ReaderVerdict::kBroken)
        << linux.why;
    // And on Windows, extraction applies them whatever the stub.
    const std::vector<uint8_t> file = AppendToStub(LinuxStub(), image);  // outlives the reader
    ArchiveReader reader(file);
    reader.UseWindowsNames();
    reader.ReadNames();
    EXPECT_THROW(reader.ReadTables(), ArchiveBroken);
  }
  // What Windows takes passes under both.
  const ArchiveImage fine = WithNames({"r\xC3\xA9sum\xC3\xA9.txt", "Keep.txt.bak", "cone.d"}, true);
  const qxtest::ReaderVerdict v = qxtest::ReadLikeTheStub(AppendToStub(WindowsStub(), fine), "");
  EXPECT_EQ(v.kind, qxtest::ReaderVerdict::kAccepted) << v.why;
}

// Paths longer than the stub writes below its folder: refused where the
// folder chain passes the limit, before any path is built.
TEST(ReaderNames, PathsPastTheStubsLimitAreRefused) {
  const WriterTakesAnyName anyName;
  struct Case {
    const char* what;
    Bytes stub;
    int depth;  // folders of 9 characters and a separator
    bool refused;
  } cases[] = {
      {"Windows, 251 units", WindowsStub(), 25, false},
      {"Windows, 261 units", WindowsStub(), 26, true},
      {"Linux, 501 bytes", LinuxStub(), 50, false},
      {"Linux, 511 bytes", LinuxStub(), 51, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveDescription d;
    for (int i = 0; i < c.depth; ++i)
      d.folders.push_back({"folder-" + std::to_string(i % 10) + "x", i - 1});
    d.files = {{"f", c.depth - 1, {'x'}}};  // "f": one more character, and a separator
    const qxtest::ReaderVerdict v =
        qxtest::ReadLikeTheStub(AppendToStub(c.stub, BuildArchive(d)), "");
    EXPECT_EQ(v.kind, c.refused ? qxtest::ReaderVerdict::kBroken : qxtest::ReaderVerdict::kAccepted)
        << v.why;
  }
}

// The commands: list, test and extract refuse a Windows self-extracting
// file whose names the Windows stub refuses (exit 3, nothing written), and
// take the same archive behind a Linux stub.
TEST(ReaderNames, ListTestAndExtractApplyTheTargetsRules) {
  TempDir dir;
  const ArchiveImage image = WithNames({"x.txt.", "KEEP.TXT"}, true);
  const Bytes windows = AppendToStub(WindowsStub(), image);
  const Bytes linux = AppendToStub(LinuxStub(), image);
  dir.Write("windows.exe", windows);
  dir.Write("linux.bin", linux);
  for (const char* command : {"list", "test", "extract"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> arguments = {command, "windows.exe"};
    if (std::string(command) == "extract")
      arguments = {command, "-q", "-C", "out-w", "windows.exe"};
    const qxtest::ToolResult w = qxtest::RunTool(QX_QXPACK, arguments, dir.path().string());
    EXPECT_EQ(w.exitCode, 3) << w.err;
    arguments.back() = "linux.bin";
    if (std::string(command) == "extract") arguments[3] = "out-l";
    const qxtest::ToolResult l = qxtest::RunTool(QX_QXPACK, arguments, dir.path().string());
    EXPECT_EQ(l.exitCode, 0) << l.err;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "out-w" / "keep.txt"));
  EXPECT_TRUE(fs::exists(dir.path() / "out-l" / "KEEP.TXT"));
}

}  // namespace
