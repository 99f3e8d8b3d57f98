// SPDX-License-Identifier: BSD-2-Clause
// The stub's options as a whole process: command lines against what the
// run ends with, what it creates and what it prints; listing and testing
// without writing; overwriting chosen on the command line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "e2e/out_folder_test.h"
#include "format/format.h"
#include "support/process.h"
#include "support/stub_under_test.h"
#include "support/test_data.h"
#include "toolkit/writer.h"

namespace {

namespace fs = std::filesystem;
using qxtest::B;
using qxtest::kBanner;
using qxtest::kOverwritePrompt;
using qxtest::ProcessOptions;
using qxtest::ProcessResult;
using Entries = std::set<std::string>;

// The same time is set on both files of TwoFiles and anchors the overwrite test, where top.txt is
// written 100 seconds before it and docs/a.txt 100 seconds after, so each listing shows this time.
constexpr uint32_t kArchiveTime = 1700000000;  // 2023-11-14 22:13:20 UTC

// RunWith writes a self-extracting file and records its name in file_, and RunFile runs whatever
// file_ names, so one written file can be run again with other arguments, as
// ArgumentsAreTakenAsGiven does.
class OptionsE2E : public qxtest::OutFolderTest {
 protected:
  // One file at the top and one in the folder "docs".
  static ArchiveDescription TwoFiles() {
    ArchiveDescription d;
    // Folder index 0 is "docs"; a file's parent of -1 puts it at the top, 0 puts it in "docs".
    d.folders = {{"docs"}};
    d.files = {{"top.txt", -1, B("top")}, {"a.txt", 0, B("in docs")}};
    // Both files hold 3 and 7 bytes ("top", "in docs"), which is where the totals "Files: 2,
    // bytes: 10" of the listing cases come from.
    for (FileEntry& f : d.files) f.writeTime = kArchiveTime;
    return d;
  }

  // Runs the self-extracting file of `image` in the output folder with
  // `arguments`; standard error is kept apart.
  ProcessResult RunWith(const ArchiveImage& image, const std::vector<std::string>& arguments,
                        const std::string& input = "", const std::string& name = "setup") {
    // The file is written anew on every call, so each case runs a fresh copy of the same image.
    file_ = stub_.WriteSelfExtractor(name, image.bytes);
    return RunFile(arguments, input);
  }

  ProcessResult RunFile(const std::vector<std::string>& arguments, const std::string& input = "") {
    // The process runs with out_ as its working folder, so the written file is reached from the
    // output folder's parent through "../".
    const auto [program, all] = stub_.Launch("../" + file_, arguments);
    ProcessOptions options;
    options.workingDir = out_;
    // Silences Wine's own messages, so standard error holds only what the stub writes and can be
    // compared exactly.
    options.environment = {"WINEDEBUG=-all"};
    options.keepErrorApart = true;
    // An empty input leaves every prompt at end of input at once, which the keyed cases rely on.
    options.input = input;
    return qxtest::RunProcess(program, all, options);
  }

  // Every file and folder below the output folder ('/' between components,
  // folders with a '/' behind).
  Entries OutEntries() const {
    Entries entries;
    for (const auto& e : fs::recursive_directory_iterator(out_)) {
      // The generic string uses '/' on both stubs, and the '/' added to folders tells "docs/" from
      // a file named "docs": out_/docs/a.txt gives "docs/a.txt".
      std::string relative = fs::relative(e.path(), out_).generic_string();
      entries.insert(e.is_directory() ? relative + "/" : relative);
    }
    return entries;
  }

  // The usage line for `what`.
  std::string Usage(const std::string& what) const {
    // On Linux, Usage("Unknown option: -x.") gives "Unknown option: -x. Run with --help for the
    // options." ended by "\r\n", the ending every stub line has.
    return what + " Run with " + (stub_.windows() ? "/?" : "--help") + " for the options.\r\n";
  }
};

// What a full extraction of TwoFiles leaves below the output folder.
const Entries kTwoFiles = {"top.txt", "docs/", "docs/a.txt"};

TEST_F(OptionsE2E, CommandLines) {
  const bool windows = stub_.windows();
  // Both lie past the limits the message names: 1100 bytes against 1023, and 130 arguments against
  // 127.
  const std::string longArgument(1100, 'a');
  const std::vector<std::string> manyArguments(130, "x");
  // The listing line of `relative` below the output folder.
  auto L = [&](const std::string& relative) { return stub_.ListingLine(out_, relative); };
  // One message serves both limits, so either over-limit case expects the same text.
  const std::string kTooMany = Usage("Too many arguments (127), or one too long (1023 bytes).");
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    Entries created;
    // For exit code 100 the text is matched only as a prefix behind "Error 100 : System error."
    // and its line end, since what follows the system's code varies.
    std::string error;   // standard error, exactly; for 100, how the reason begins
    std::string begins;  // what standard output begins with, behind the banner
    bool whole = false;  // ... and all it holds
  };
  std::vector<Case> cases = {
      // Each option alone.
      {{"-q"}, 0, kTwoFiles, "", "", true},
      {{"-y"}, 0, kTwoFiles, "", L("top.txt")},
      {{"--no-overwrite"}, 0, kTwoFiles, "", L("top.txt")},
      {{"-l"}, 0, {}, "", "         3  2023-11-14 22:13:20  " + L("top.txt")},
      {{"-t"}, 0, {}, "", L("top.txt")},
      {{"-d", "new/deep/folder"},
       0,
       {"new/", "new/deep/", "new/deep/folder/", "new/deep/folder/top.txt", "new/deep/folder/docs/",
        "new/deep/folder/docs/a.txt"},
       "",
       L("new/deep/folder/top.txt")},
      {{"--target=x"}, 0, {"x/", "x/top.txt", "x/docs/", "x/docs/a.txt"}, "", L("x/top.txt")},
      {{"--target", "x/"}, 0, {"x/", "x/top.txt", "x/docs/", "x/docs/a.txt"}, "", L("x/top.txt")},
      {{"-d", "\xC3\xA9t\xC3\xA9"},
       0,
       {"\xC3\xA9t\xC3\xA9/", "\xC3\xA9t\xC3\xA9/top.txt", "\xC3\xA9t\xC3\xA9/docs/",
        "\xC3\xA9t\xC3\xA9/docs/a.txt"},
       "",
       L("\xC3\xA9t\xC3\xA9/top.txt")},
      // Combinations.
      {{"-q", "-y", "-d", "x"}, 0, {"x/", "x/top.txt", "x/docs/", "x/docs/a.txt"}, "", "", true},
      {{"-t", "-q", "--target", "x"},
       0,
       {},
       "",
       "Tested: 2 files, 0 damaged (by the archive's data checks).\r\n",
       true},
      {{"-l", "-d", "x"},
       0,
       {},
       "",
       "         3  2023-11-14 22:13:20  " + stub_.Native("x/top.txt")},
      {{"-l", "-q"}, 0, {}, "", "Files: 2, bytes: 10\r\n", true},
      {{"-y", "-n"}, 2, {}, Usage("The options -y and -n exclude each other."), ""},
      {{"--list", "--test"}, 2, {}, Usage("The options --list and --test exclude each other."), ""},
      {{"-l", "--yes"}, 2, {}, Usage("The options --yes and -l exclude each other."), ""},
      {{"-y", "--yes"}, 2, {}, Usage("The option --yes is given twice."), ""},
      {{"-d", "a", "--target=b"}, 2, {}, Usage("The option --target is given twice."), ""},
      // Unknown options, and what is not one.
      {{"-x"}, 2, {}, Usage("Unknown option: -x."), ""},
      {{"-oC:\\x"}, 2, {}, Usage("Unknown option: -oC:\\x."), ""},
      {{"--targte", "x"}, 2, {}, Usage("Unknown option: --targte."), ""},
      {{"-dx"}, 2, {}, Usage("Unknown option: -dx."), ""},
      {{"-yq"}, 2, {}, Usage("Unknown option: -yq."), ""},
      {{"-"}, 2, {}, Usage("Unknown option: -."), ""},
      {{"-q", "-x", "-y"}, 2, {}, Usage("Unknown option: -x."), ""},
      {{"/S"},
       windows ? 2 : 0,
       windows ? Entries{} : kTwoFiles,
       windows ? Usage("Unknown option: /S.") : "",
       ""},
      {{"plain", "words"}, 0, kTwoFiles, "", L("top.txt")},
      {{"--", "-x", "/S"}, 0, kTwoFiles, "", L("top.txt")},
      // Values missing or empty.
      {{"-d"}, 2, {}, Usage("The option -d needs a value."), ""},
      {{"--target"}, 2, {}, Usage("The option --target needs a value."), ""},
      {{"-d", ""}, 2, {}, Usage("The option -d needs a value."), ""},
      {{"--target="}, 2, {}, Usage("The option --target needs a value."), ""},
      {{"-d", "-y"}, 2, {}, Usage("The option -d needs a value."), ""},
      {{"-d", "--"}, 2, {}, Usage("The option -d needs a value."), ""},
      // More than the stub takes: refused, never cut.
      {{"-d", longArgument}, 2, {}, kTooMany, ""},
      {manyArguments, 2, {}, kTooMany, ""},
      // Onto a file (the system's code: a folder's name taken, not a
      // folder), a device, a folder too long for the path limit.
      {{"-d", "taken/x"}, 100, {"taken"}, windows ? "[183] ... " : "[17] ... ", ""},
      {{"-d", "taken"}, 100, {"taken"}, windows ? "[267] ... " : "[20] ... ", ""},
      {{"-d", windows ? "NUL" : "/dev/null"}, 100, {}, "[", ""},
      {{"-d", std::string(300, 'd')}, 100, {}, windows ? "[206] ... " : "[36] ... ", ""},
  };
  // A drive that does not exist (Wine has C: and Z:).
  if (windows) cases.push_back({{"-d", "Q:\\x"}, 100, {}, "[", ""});
  // The image is built once; only the self-extracting file is written again per case.
  const ArchiveImage image = BuildArchive(TwoFiles());
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.arguments)
      line += (a.size() > 40 ? a.substr(0, 40) + "..." : a) + " ";
    SCOPED_TRACE(line);
    Fresh();
    // A plain file named "taken" is present in every case, so "-d taken" and "-d taken/x" meet a
    // file where a folder is needed.
    qxtest::WriteFileBytes(out_ + "/taken", B("a file"));
    ProcessResult r = RunWith(image, c.arguments);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output << r.error;
    Entries created = c.created;
    // "taken" is expected in every result, so a run that creates nothing compares equal to just
    // {"taken"}.
    created.insert("taken");
    EXPECT_EQ(OutEntries(), created);
    if (c.exitCode == 100) {
      // rfind with position 0 is a starts-with test: for "-d taken/x" on Linux the error must
      // begin with the system error line and "[17] ... ".
      EXPECT_EQ(r.error.rfind("Error 100 : System error.\r\n" + c.error, 0), 0u) << r.error;
    } else {
      EXPECT_EQ(r.error, c.error);
    }
    // The banner comes first in every run, usage errors included, and is cut off before the
    // comparison.
    ASSERT_EQ(r.output.rfind(kBanner, 0), 0u) << r.output;
    const std::string output = r.output.substr(std::string(kBanner).size());
    // Runs ending with 2 or 100 have an empty begins, so nothing at all may follow the banner.
    if (c.whole || c.exitCode == 2 || c.exitCode == 100) {
      EXPECT_EQ(output, c.begins);
    } else {
      // Only the start is compared: for "-y" the listing line of top.txt suffices, whatever
      // follows.
      EXPECT_EQ(output.substr(0, c.begins.size()), c.begins) << output;
    }
  }
}

TEST_F(OptionsE2E, ListShowsSizesTimesAndPathsAndTotals) {
  ArchiveDescription d = TwoFiles();
  // "empty" lies in "docs" and the other three at the top; files[2] to files[5] below are these
  // four in order.
  d.files.push_back({"empty", 0, {}});
  d.files.push_back({"leap", -1, B("29 February")});
  d.files.push_back({"before 1970", -1, B("x")});
  d.files.push_back({"last second", -1, B("xy")});
  d.files[2].writeTime = 0;
  d.files[3].writeTime = 951782400;   // 2000-02-29 00:00:00
  // The sizes add up to 3 + 7 + 0 + 11 + 1 + 2 = 24, the total expected on the last line.
  d.files[4].writeTime = 0xFFFFFFFF;  // -1: 1969-12-31 23:59:59
  d.files[5].writeTime = 0x7FFFFFFF;  // 2038-01-19 03:14:07
  // The short and long forms must give the same output.
  for (const char* list : {"-l", "--list"}) {
    SCOPED_TRACE(list);
    ProcessResult r = RunWith(BuildArchive(d), {list});
    EXPECT_EQ(r.exitCode, 0) << r.error;
    // The size column is ten characters wide, right-aligned: 3 is written as nine spaces and "3".
    auto line = [&](const char* size, const char* time, const char* path) {
      return std::string(size) + "  " + time + "  " + stub_.ListingLine(out_, path);
    };
    EXPECT_EQ(r.output, kBanner + line("         3", "2023-11-14 22:13:20", "top.txt") +
                            line("         7", "2023-11-14 22:13:20", "docs/a.txt") +
                            line("         0", "1970-01-01 00:00:00", "docs/empty") +
                            line("        11", "2000-02-29 00:00:00", "leap") +
                            line("         1", "1969-12-31 23:59:59", "before 1970") +
                            line("         2", "2038-01-19 03:14:07", "last second") +
                            "Files: 6, bytes: 24\r\n");
    EXPECT_EQ(r.error, "");
    // Listing creates nothing in the output folder.
    EXPECT_TRUE(OutEntries().empty());
  }
}

TEST_F(OptionsE2E, KeyedArchiveIsListedAndTestedWithTheKeyOnStandardInput) {
  ArchiveDescription d = TwoFiles();
  d.key = "the key";
  // The input then answers the key prompt first and the password prompt second, one line each.
  d.password = "pw";
  const ArchiveImage image = BuildArchive(d);
  struct Case {
    std::vector<std::string> arguments;
    std::string input;
    int exitCode;
    std::string ends;  // the end of standard output
  } const cases[] = {
      {{"-l", "-q"}, "the key\npw\n", 0, "Files: 2, bytes: 10\r\n"},
      {{"-t"},
       "the key\npw\n",
       0,
       "Tested: 2 files, 0 damaged (by the archive's data checks).\r\n"},
      {{"-t", "-q", "-d", "x"},
       "the key\npw\n",
       0,
       "Tested: 2 files, 0 damaged (by the archive's data checks).\r\n"},
      // Input at its end: each prompt counts a wrong entry, never waits.
      {{"-l"}, "", 4, ""},
      {{"-t"}, "the key\n", 1, ""},
      {{"-t"}, "wrong\n", 4, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + std::to_string(c.exitCode));
    Fresh();
    ProcessResult r = RunWith(image, c.arguments, c.input);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output << r.error;
    EXPECT_FALSE(r.timedOut);
    // Guards the substr below; an empty end makes the check hold, leaving the exit code and the
    // empty folder to tell the cases apart.
    ASSERT_GE(r.output.size(), c.ends.size());
    EXPECT_EQ(r.output.substr(r.output.size() - c.ends.size()), c.ends) << r.output;
    // Nothing is written even when key and password are right.
    EXPECT_TRUE(OutEntries().empty());
  }
}

// Three files, the second damaged: in its data where the archive carries
// data checks, in its first chunk's word where it does not.
TEST_F(OptionsE2E, TestFindsEveryDamagedFileAndWritesNothing) {
  struct Case {
    const char* what;
    bool checks;
    bool keyed;
    const char* how;
  } const cases[] = {
      {"data checks", true, false, "(by the archive's data checks)"},
      {"data checks, keyed", true, true, "(by the archive's data checks)"},
      {"no data checks", false, false, "(by decoding alone: the archive has no data checks)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    ArchiveDescription d;
    // The data-check record is in the archive only where the case has checks.
    d.extension = c.checks;
    if (c.keyed) d.key = "k";
    std::vector<uint8_t> text(60000);
    for (size_t i = 0; i < text.size(); ++i)
      text[i] = static_cast<uint8_t>("abcdefgh \n"[i * 7 % 10]);
    d.files = {{"first.txt", -1, B("first")}, {"second.txt", -1, text}, {"third.txt", -1, B("3")}};
    ArchiveImage image = BuildArchive(d);
    const RunLayout& second = image.layout.fileData[1];
    if (c.checks) {
      // One byte flipped halfway through the second file's sealed data, which its data check no
      // longer matches.
      image.bytes[second.offset + second.sealedSize / 2] ^= 0x5A;
    } else {
      ASSERT_FALSE(second.encrypted);
      // A chunk longer than the file's whole run.
      StoreU16(&image.bytes[second.offset], static_cast<uint16_t>(kChunkMaxSize - 1));
    }
    // The keyed archive has a key and no password, so one line of input answers it.
    ProcessResult r = RunWith(image, {"-t"}, c.keyed ? "k\n" : "");
    EXPECT_EQ(r.exitCode, 3) << r.output;
    // The error text has no line end behind it and is compared exactly.
    EXPECT_EQ(r.error, "Error   3 : The archive file is broken.");
    EXPECT_TRUE(OutEntries().empty());
    // Each file listed; the damaged one named; the test goes on past it.
    const std::string damaged = "Damaged: " + stub_.ListingLine(out_, "second.txt");
    // The damaged line follows the file's listing line directly.
    EXPECT_NE(r.output.find(stub_.ListingLine(out_, "second.txt") + damaged), std::string::npos)
        << r.output;
    const std::string end =
        stub_.ListingLine(out_, "third.txt") + "Tested: 3 files, 1 damaged " + c.how + ".\r\n";
    ASSERT_GE(r.output.size(), end.size());
    // The output ends with the third file and the totals, showing the test went on past the
    // damaged file.
    EXPECT_EQ(r.output.substr(r.output.size() - end.size()), end) << r.output;
  }
}

TEST_F(OptionsE2E, OverwriteIsChosenOnTheCommandLine) {
  // top.txt is older than the archive's, docs/a.txt newer.
  struct Case {
    std::vector<std::string> arguments;
    std::string input;
    const char* top;  // what top.txt holds afterwards
    std::string output;
  } const cases[] = {
      {{"-y"}, "", "top", "top.txt\ndocs/a.txt\n"},
      {{"--yes", "-q"}, "", "top", ""},
      {{"-n"}, "", "old", "top.txt\ndocs/a.txt\n"},
      {{"--no-overwrite", "-q"}, "", "old", ""},
      // Quiet and asked: the file asked about is named before the question.
      {{"-q"}, "n\n", "old", "top.txt\n?"},
      {{"-q"}, "y\n", "top", "top.txt\n?"},
  };
  const ArchiveImage image = BuildArchive(TwoFiles());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.input);
    Fresh();
    // The existing files sit on either side of kArchiveTime; docs/a.txt, the newer, keeps "mine"
    // in every case, even with -y, while top.txt follows the choice.
    ASSERT_TRUE(fs::create_directory(out_ + "/docs"));
    ASSERT_TRUE(qxtest::WriteFileWithTime(out_ + "/top.txt", B("old"), kArchiveTime - 100));
    ASSERT_TRUE(qxtest::WriteFileWithTime(out_ + "/docs/a.txt", B("mine"), kArchiveTime + 100));
    ProcessResult r = RunWith(image, c.arguments, c.input);
    EXPECT_EQ(r.exitCode, 0) << r.error;
    EXPECT_EQ(qxtest::ReadFileBytes(out_ + "/top.txt"), B(c.top));
    EXPECT_EQ(qxtest::ReadFileBytes(out_ + "/docs/a.txt"), B("mine"));
    std::string expected;
    // Each name ended by a newline in the case's output becomes that file's listing line, and '?'
    // becomes the overwrite prompt: "top.txt\n?" gives the line of top.txt then the prompt; every
    // output ends in one of the two, so find never runs off the end.
    for (size_t at = 0; at < c.output.size();) {
      const size_t end = c.output.find_first_of("\n?", at);
      if (c.output[end] == '?') {
        expected += kOverwritePrompt;
      } else {
        expected += stub_.ListingLine(out_, c.output.substr(at, end - at));
      }
      at = end + 1;
    }
    EXPECT_EQ(r.output, kBanner + expected);
  }
}

TEST_F(OptionsE2E, ArgumentsAreTakenAsGiven) {
  if (stub_.windows()) GTEST_SKIP() << "Windows splits its command line itself";
  const ArchiveImage image = BuildArchive(TwoFiles());
  // A quote in the program's name or in an argument is part of it.
  ProcessResult r = RunWith(image, {"--help"}, "", "se\"tup");
  EXPECT_EQ(r.exitCode, 0) << r.error;
  EXPECT_NE(r.output.find("Options:\r\n"), std::string::npos) << r.output;
  EXPECT_TRUE(OutEntries().empty());
  // The same file runs again; the folder created is named exactly as the argument, quotes and
  // space included.
  r = RunFile({"-d", "a\" \"b", "-q"});
  EXPECT_EQ(r.exitCode, 0) << r.error;
  EXPECT_EQ(OutEntries(),
            (Entries{"a\" \"b/", "a\" \"b/top.txt", "a\" \"b/docs/", "a\" \"b/docs/a.txt"}));
}

TEST_F(OptionsE2E, TargetThatIsALinkIsRefused) {
  if (stub_.windows()) GTEST_SKIP() << "a link of Linux";
  ASSERT_TRUE(fs::create_directory(out_ + "/real"));
  fs::create_directory_symlink("real", out_ + "/link");
  // The link leads to a folder, yet the run must end with 100 and the same system code 20 as "-d
  // taken" on Linux, and nothing may be written into the folder it leads to.
  ProcessResult r = RunWith(BuildArchive(TwoFiles()), {"-d", "link"});
  EXPECT_EQ(r.exitCode, 100);
  EXPECT_EQ(r.error.rfind("Error 100 : System error.\r\n[20] ... ", 0), 0u) << r.error;
  EXPECT_TRUE(fs::is_empty(out_ + "/real"));
}

}  // namespace
