// SPDX-License-Identifier: BSD-2-Clause
// Names beyond ASCII and the code pages they are read in. Names packed on
// Linux (UTF-8) come out of the stub with exactly those names, and the
// listing shows them; the Windows stub has the console show its output in
// the names' code page while it runs and puts the console's own code page
// back. In a double-byte code page a name that ends in a lone lead byte is
// refused: the separator written behind it would become its second byte.
#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/locale.h"
#include "support/process.h"
#include "support/stub_under_test.h"
#include "support/test_data.h"
#include "toolkit/writer.h"

#ifdef QX_QXPACK
#include "qxpack/qxpack_test_util.h"
#include "support/writer_hooks.h"
#endif

namespace {

namespace fs = std::filesystem;
using qxtest::ProcessOptions;
using qxtest::ProcessResult;
using qxtest::ReadFileBytes;
using qxtest::StubUnderTest;
using Bytes = std::vector<uint8_t>;

using qxtest::B;

class CodePageE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!stub_.available()) GTEST_SKIP() << "QX_STUB not set";
    out_ = stub_.folder() + "/out";
  }

  // The listing line of `relative` extracted in the output folder.
  std::string Listed(const std::string& relative) const {
    return stub_.ListingLine(out_, relative);
  }

  // What the output folder holds, and what appeared beside it.
  std::set<std::string> Inside() const { return Names(out_, ""); }
  std::set<std::string> Outside() const { return Names(stub_.folder(), "out"); }

  static std::set<std::string> Names(const std::string& folder, const std::string& skip) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      const std::string name = fs::relative(e.path(), folder).string();
      if (skip.empty() || (name != skip && name.rfind(skip + "/", 0) != 0)) names.insert(name);
    }
    return names;
  }

  StubUnderTest stub_;
  std::string out_;
};

#ifdef QX_QXPACK

TEST_F(CodePageE2E, NamesPackedOnLinuxComeOutExactly) {
  if (!stub_.locale().empty()) GTEST_SKIP() << "this stub reads names in a double-byte code page";
  const std::string folder = stub_.folder();
  fs::create_directories(folder + "/in/日本語");
  qxtest::WriteText(folder + "/in/café.txt", "café\n");
  qxtest::WriteText(folder + "/in/日本語/表.txt", "表\n");
  const std::string setup = stub_.windows() ? "setup.exe" : "setup";
  const qxtest::ToolResult made = qxtest::RunTool(
      QX_QXPACK, {"create", "-q", "-o", setup, "--stub", getenv("QX_STUB"), "-C", "in", "."},
      folder);
  ASSERT_EQ(made.exitCode, 0) << made.err;

  fs::create_directory(out_);
  const ProcessResult r = stub_.Run("../" + setup, ProcessOptions{}, "out");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(ReadFileBytes(out_ + "/café.txt"), B("café\n"));
  EXPECT_EQ(ReadFileBytes(out_ + "/日本語/表.txt"), B("表\n"));
  EXPECT_EQ(Inside(), (std::set<std::string>{"café.txt", "日本語", "日本語/表.txt"}));
  EXPECT_EQ(r.output, qxtest::kBanner + Listed("café.txt") + Listed("日本語/表.txt"));
}

#endif  // QX_QXPACK

// The probe (QX_CODE_PAGE_PROBE, built for the stub's processor) sets the console's output code
// page to 850, runs the stub on that console and reports the code page afterwards. While the stub
// runs, the console reads its output as UTF-8: the listing shows "café.txt", not what code page 850
// makes of its bytes.
TEST_F(CodePageE2E, ConsoleCodePageIsBackAfterTheRun) {
  if (!stub_.windows()) GTEST_SKIP() << "a terminal has no code page to change";
  if (!stub_.locale().empty()) GTEST_SKIP() << "the names are not UTF-8 in this code page";
  const char* probe = getenv("QX_CODE_PAGE_PROBE");
  if (!probe) GTEST_SKIP() << "no code page probe for this stub (mingw-w64 gcc)";
  ArchiveDescription d;
  d.files = {{"café.txt", -1, B("café\n")}};
  struct Case {
    const char* what;
    Bytes archive;
    int exitCode;
  } cases[] = {
      {"extracted", BuildArchive(d).bytes, 0},
      {"a broken archive", Bytes(16, 0), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out_);
    fs::create_directory(out_);
    const std::string file = stub_.WriteSelfExtractor("setup", c.archive);
    ProcessOptions options;
    options.terminal = true;
    options.workingDir = out_;
    options.environment = {"WINEDEBUG=-all", "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
    const auto [program, arguments] = stub_.Launch(probe, {"..\\" + file});
    const ProcessResult r = qxtest::RunProcess(program, arguments, options);
    const std::string screen = qxtest::StripTerminalControls(r.output);
    EXPECT_EQ(r.exitCode, c.exitCode) << screen;
    EXPECT_NE(screen.find("[output-code-page-850]"), std::string::npos) << screen;
    if (c.exitCode == 0) {
      EXPECT_NE(screen.find("\\café.txt"), std::string::npos) << screen;
    }
  }
}

// Names that end in a lone lead byte, in a double-byte code page: GBK on the
// Linux layer where its C library has the locale (not the static stub),
// code page 932 under Wine (the Windows stub built without the
// UTF-8 declaration, in a Japanese locale). 0x81 is a lead byte in both;
// 0x95 0x5C is one whole character in both, whose second byte is the
// backslash code.
TEST_F(CodePageE2E, NamesEndingInALoneLeadByteAreRefused) {
  std::vector<std::string> environment;
  if (stub_.windows()) {
    if (stub_.locale().empty()) GTEST_SKIP() << "the UTF-8 stub has no double-byte code page";
    if (!setlocale(LC_CTYPE, stub_.locale().c_str())) {
      GTEST_SKIP() << "the locale " << stub_.locale()
                   << " is not installed (localedef -i ja_JP -f UTF-8 ja_JP.UTF-8)";
    }
    qxtest::UseDefaultLocale();
    environment = {"LANG=" + stub_.locale(), "LC_ALL=" + stub_.locale()};
  } else {
    if (stub_.staticElf()) {
      GTEST_SKIP() << "the Linux stub is linked statically against musl, which has no "
                      "double-byte locale: it takes names as UTF-8 (or bytes) in every locale, "
                      "where no byte of a character can be a separator; the Windows stub runs "
                      "these cases in code page 932";
    }
    if (!qxtest::UseDoubleByteLocale()) GTEST_SKIP() << "cannot build the GBK locale";
    qxtest::UseDefaultLocale();  // the stub's locale, not the test's
    environment = {"LC_ALL=zh_CN.GBK"};
  }
  // The whole character as this system names it on disk: Wine turns it into
  // UTF-8; Linux keeps the bytes.
  const std::string whole = stub_.windows() ? "表" : "\x95\x5C";

  struct Case {
    const char* what;
    std::function<void(ArchiveDescription&)> change;
    int exitCode;
    std::set<std::string> inside;
  } cases[] = {
      {"a folder \"..\" and a lead byte, with the folder-tree option",
       [](ArchiveDescription& d) {
         d.folders = {{"..\x81"}, {"ESCAPED", 0}, {"deeper", 1}};
         d.files = {{"x.txt", 2, B("x")}};
         d.createFolderTree = true;
       },
       3,
       {}},
      {"a folder \"..\" and a lead byte, reached for a file",
       [](ArchiveDescription& d) {
         d.folders = {{"..\x81"}, {"ESCAPED", 0}, {"deeper", 1}};
         d.files = {{"fine.txt", -1, B("fine")}, {"x.txt", 2, B("x")}};
       },
       3,
       {"fine.txt"}},
      {"a file name ending in a lead byte",
       [](ArchiveDescription& d) {
         d.files = {{"fine.txt", -1, B("fine")}, {"name\x81", -1, B("x")}};
       },
       3,
       {"fine.txt"}},
      {"whole characters ending in the backslash code, with the folder-tree option",
       [](ArchiveDescription& d) {
         d.folders = {{"\x95\x5C"}, {"sub", 0}};
         d.files = {{"\x95\x5C", 1, B("x")}};
         d.createFolderTree = true;
       },
       0,
       {whole, whole + "/sub", whole + "/sub/" + whole}},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  if (stub_.windows()) {
    // A second byte that is the code of a character Windows forbids is part
    // of its character; the same character standing alone is refused, and so
    // is a lead byte followed by no valid second byte.
    const std::string minus = "\xEF\xBC\x8D";  // 0x81 0x7C as Wine names it
    all.push_back({"a double-byte character ending in the code of '|', then '|' alone",
                   [](ArchiveDescription& d) {
                     d.files = {{"\x81\x7C", -1, B("x")}, {"\x81\x7C|", -1, B("y")}};
                   },
                   3,
                   {minus}});
    all.push_back({"a lead byte without a second byte of the code page",
                   [](ArchiveDescription& d) {
                     d.files = {{"fine.txt", -1, B("fine")}, {"bad\x81 x", -1, B("x")}};
                   },
                   3,
                   {"fine.txt"}});
  }
  for (const Case& c : all) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(stub_.folder())) fs::remove_all(e.path());
    fs::create_directory(out_);
    ArchiveDescription d;
    const WriterTakesAnyName anyName;
    c.change(d);
    const std::string file = stub_.WriteSelfExtractor("setup", BuildArchive(d).bytes);
    ProcessOptions options;
    options.environment = environment;
    const ProcessResult r = stub_.Run("../" + file, options, "out");
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_EQ(Outside(), std::set<std::string>{file});
    EXPECT_EQ(Inside(), c.inside);
  }
}

}  // namespace
