// SPDX-License-Identifier: BSD-2-Clause
// The stub does its whole job: archives made by the project's writer are
// extracted into a fresh output folder, and everything the user sees is
// checked byte for byte.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "e2e/out_folder_test.h"
#include "support/described_path.h"
#include "support/process.h"
#include "support/stub_under_test.h"
#include "support/test_data.h"
#include "support/writer_hooks.h"
#include "toolkit/writer.h"

namespace {

namespace fs = std::filesystem;
using qxtest::kBanner;
using qxtest::kOverwritePrompt;
using qxtest::ProcessOptions;
using qxtest::ProcessResult;
using qxtest::ReadFileBytes;
using qxtest::StubUnderTest;

using qxtest::B;

using qxtest::Noise;
using qxtest::Text;

class ExtractE2E : public qxtest::OutFolderTest {
 protected:
  // Writes the self-extracting file and runs it in the output folder, with
  // `input` on its standard input.
  ProcessResult Extract(const ArchiveImage& image, const std::string& input = "") {
    ProcessOptions options;
    options.input = input;
    return OutFolderTest::Extract(image, options);
  }
  ProcessResult Extract(const ArchiveDescription& d, const std::string& input = "") {
    return Extract(BuildArchive(d), input);
  }

  // The listing line of `relative` (with '/' between components).
  std::string Listed(const std::string& relative) const {
    return stub_.ListingLine(out_, relative);
  }

  std::vector<uint8_t> Output(const std::string& relative) const {
    return ReadFileBytes(out_ + "/" + relative);
  }
  bool Exists(const std::string& relative) const { return fs::exists(out_ + "/" + relative); }

  // Everything in the test folder outside the output folder and the
  // self-extracting file: must stay empty whatever an archive says.
  std::vector<std::string> Outside() const {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(stub_.folder())) {
      std::string name = e.path().filename().string();
      if (name != "out" && name != file_) found.push_back(name);
    }
    return found;
  }

  void MakeExisting(const std::string& relative, const std::string& content, time_t mtime) {
    std::string path = out_ + "/" + relative;
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(qxtest::WriteFileWithTime(path, B(content), mtime));
  }
};

// A tree with nested folders, files in the root and empty files.
ArchiveDescription SampleTree() {
  ArchiveDescription d;
  d.folders = {{"docs"}, {"img", 0}, {"deep", 1}, {"src"}};
  d.files = {
      {"readme.txt", -1, B("hello, world\n")},
      {"empty.txt", -1, {}},
      {"guide.txt", 0, Text(70000, 1)},
      {"logo.bin", 1, Noise(40001, 2)},
      {"nested.txt", 2, Text(5, 3)},
      {"blank", 2, {}},
      {"main.c", 3, Text(1, 4)},
      {"late.txt", -1, B("last one")},
  };
  for (size_t i = 0; i < d.files.size(); ++i) {
    d.files[i].writeTime = 1600000000 + static_cast<uint32_t>(i) * 1000;
  }
  return d;
}

TEST_F(ExtractE2E, EveryFormWithAndWithoutKeyAndPassword) {
  struct Case {
    const char* name;
    DataForm form;
    std::optional<std::string> key;
    std::optional<std::string> password;
    std::string input;
  } cases[] = {
      {"chunked, plain", DataForm::kChunked, {}, {}, ""},
      {"unchunked, plain", DataForm::kUnchunked, {}, {}, ""},
      {"chunked, key", DataForm::kChunked, "k3y", {}, "k3y\n"},
      {"unchunked, key", DataForm::kUnchunked, "k3y", {}, "k3y\n"},
      {"chunked, password", DataForm::kChunked, {}, "pass word", "pass word\n"},
      {"chunked, key and password", DataForm::kChunked, "0123456789abcdef", "pw",
       "0123456789abcdef\npw\n"},
      {"unchunked, key and password", DataForm::kUnchunked, "x", "", "x\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out_);
    fs::create_directory(out_);
    ArchiveDescription d = SampleTree();
    d.dataForm = c.form;
    d.key = c.key;
    d.password = c.password;
    ProcessResult r = Extract(d, c.input);
    EXPECT_EQ(r.exitCode, 0);

    std::string expected = kBanner;
    if (c.key) expected += "Please enter the key.>";
    if (c.password) expected += "Please enter the password.>";
    for (const FileEntry& f : d.files) expected += Listed(qxtest::DescribedPath(d, f));
    EXPECT_EQ(r.output, expected);
    for (const FileEntry& f : d.files) {
      EXPECT_EQ(Output(qxtest::DescribedPath(d, f)), f.data) << qxtest::DescribedPath(d, f);
    }
    EXPECT_TRUE(Outside().empty());
  }
}

TEST_F(ExtractE2E, EncryptedChunkedDataAcrossWindowBoundaries) {
  // Chunk sizes that put chunk words and chunk data across the ends of the
  // 65536-byte pieces in which encrypted data is read.
  for (uint32_t chunkSize : {32768u, 32767u, 21845u, 4093u, 1u + 16u}) {
    SCOPED_TRACE(chunkSize);
    fs::remove_all(out_);
    fs::create_directory(out_);
    ArchiveDescription d;
    d.key = "window";
    d.chunkSize = chunkSize;
    d.storeOnly = chunkSize % 2 == 1;
    d.files = {{"a.bin", -1, Noise(200000, chunkSize)}, {"b.txt", -1, Text(150001, chunkSize)}};
    ProcessResult r = Extract(d, "window\n");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(Output("a.bin"), d.files[0].data);
    EXPECT_EQ(Output("b.txt"), d.files[1].data);
  }
}

TEST_F(ExtractE2E, EncryptedUnchunkedSizes) {
  ArchiveDescription d;
  d.key = "k";
  d.dataForm = DataForm::kUnchunked;
  for (size_t size :
       {size_t{1}, size_t{15}, size_t{16}, size_t{32768}, size_t{32769}, size_t{40001}}) {
    d.files.push_back({"f" + std::to_string(size), -1, Noise(size, static_cast<uint32_t>(size))});
  }
  ProcessResult r = Extract(d, "k\n");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  for (const FileEntry& f : d.files) EXPECT_EQ(Output(f.name), f.data) << f.name;
}

TEST_F(ExtractE2E, FolderTreeOptionCreatesEmptyFolders) {
  for (bool tree : {false, true}) {
    fs::remove_all(out_);
    fs::create_directory(out_);
    ArchiveDescription d;
    d.createFolderTree = tree;
    d.folders = {{"full"}, {"empty"}, {"inner", 1}};
    d.files = {{"x.txt", 0, B("x")}};
    ASSERT_EQ(Extract(d).exitCode, 0);
    EXPECT_TRUE(Exists("full/x.txt"));
    EXPECT_EQ(fs::is_directory(out_ + "/empty/inner"), tree);
  }
}

TEST_F(ExtractE2E, OverwritePromptAnswers) {
  const time_t old = 1000000000;  // older than every record
  struct Case {
    const char* name;
    std::string input;
    int prompts;
    bool firstOverwritten;
    bool secondOverwritten;
  } cases[] = {
      {"yes, then no", "y\nn\n", 2, true, false},
      {"words are taken by their first letter", "No\nyes\n", 2, false, true},
      {"all: no more prompts", "a\n", 1, true, true},
      {"an unknown answer asks again", "maybe\ny\nN\n", 3, true, false},
      {"an empty line asks again", "\nn\nY\n", 3, false, true},
      {"a leading blank asks again", " y\nn\nn\n", 3, false, false},
      {"end of input skips this and later files", "", 1, false, false},
      {"end of input after one answer", "y\n", 2, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out_);
    fs::create_directory(out_);
    MakeExisting("one.txt", "old one", old);
    MakeExisting("two.txt", "old two", old);
    ArchiveDescription d;
    d.files = {{"one.txt", -1, B("new one")},
               {"two.txt", -1, B("new two")},
               {"three.txt", -1, B("new three")}};
    for (FileEntry& f : d.files) f.writeTime = 1500000000;
    ProcessResult r = Extract(d, c.input);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Output("one.txt"), B(c.firstOverwritten ? "new one" : "old one"));
    EXPECT_EQ(Output("two.txt"), B(c.secondOverwritten ? "new two" : "old two"));
    EXPECT_EQ(Output("three.txt"), B("new three"));  // did not exist: always written
    size_t prompts = 0;
    for (size_t at = r.output.find(kOverwritePrompt); at != std::string::npos;
         at = r.output.find(kOverwritePrompt, at + 1)) {
      ++prompts;
    }
    EXPECT_EQ(prompts, static_cast<size_t>(c.prompts)) << r.output;
  }
}

TEST_F(ExtractE2E, OutputIsByteExactWithPrompts) {
  MakeExisting("a.txt", "old", 1000000000);
  ArchiveDescription d;
  d.files = {{"a.txt", -1, B("new")}, {"b.txt", -1, B("b")}};
  for (FileEntry& f : d.files) f.writeTime = 1500000000;
  ProcessResult r = Extract(d, "maybe\ny\n");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, std::string(kBanner) + Listed("a.txt") + kOverwritePrompt + kOverwritePrompt +
                          Listed("b.txt"));
}

TEST_F(ExtractE2E, NewerExistingFileIsSkippedSilentlyEvenAfterAll) {
  MakeExisting("old.txt", "old", 1000000000);
  MakeExisting("newer.txt", "kept", 1700000001);  // one second after the record
  MakeExisting("same.txt", "same", 1700000000);   // the same second: asked about
  ArchiveDescription d;
  d.files = {{"old.txt", -1, B("1")}, {"newer.txt", -1, B("2")}, {"same.txt", -1, B("3")}};
  for (FileEntry& f : d.files) f.writeTime = 1700000000;
  ProcessResult r = Extract(d, "a\n");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, std::string(kBanner) + Listed("old.txt") + kOverwritePrompt +
                          Listed("newer.txt") + Listed("same.txt"));
  EXPECT_EQ(Output("old.txt"), B("1"));
  EXPECT_EQ(Output("newer.txt"), B("kept"));
  EXPECT_EQ(Output("same.txt"), B("3"));
}

// Last writes that a signed 32-bit count of seconds cannot hold (after
// 2038-01-19, before 1970) leave the newer-file rule out: such a file is
// asked about, like one of the same second. (A 32-bit build without 64-bit
// time could not even read such a time and ended with a system error.)
TEST_F(ExtractE2E, ExistingFilesDatedBeyondThe32BitCountAreAskedAbout) {
  MakeExisting("after-2038.txt", "old", 2240000000);  // in 2040
  MakeExisting("before-1970.txt", "old", -86400);
  ArchiveDescription d;
  d.files = {{"after-2038.txt", -1, B("new")}, {"before-1970.txt", -1, B("new")}};
  for (FileEntry& f : d.files) f.writeTime = 1700000000;
  ProcessResult r = Extract(d, "y\ny\n");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output, std::string(kBanner) + Listed("after-2038.txt") + kOverwritePrompt +
                          Listed("before-1970.txt") + kOverwritePrompt);
  EXPECT_EQ(Output("after-2038.txt"), B("new"));
  EXPECT_EQ(Output("before-1970.txt"), B("new"));
}

TEST_F(ExtractE2E, ReadOnlyFilesTimesAndAttributes) {
  MakeExisting("locked.txt", "old", 1000000000);
  ASSERT_EQ(chmod((out_ + "/locked.txt").c_str(), 0444), 0);
  ArchiveDescription d;
  d.files = {{"locked.txt", -1, B("new")},
             {"ro.txt", -1, B("read only")},
             {"times.txt", -1, B("t")},
             {"same.txt", -1, B("s")}};
  for (FileEntry& f : d.files) f.writeTime = 1500000000;
  d.files[0].attributes = 0x20;  // archive: writable afterwards
  d.files[1].attributes = 0x01;  // read-only
  d.files[2].writeTime = 1234567890;
  d.files[2].accessTime = 1111111111;
  d.files[3].writeTime = 1300000000;  // access and creation absent: take the write time
  ProcessResult r = Extract(d, "y\n");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(Output("locked.txt"), B("new"));

  struct stat st;
  ASSERT_EQ(stat((out_ + "/locked.txt").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 0200, 0u);
  ASSERT_EQ(stat((out_ + "/ro.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  ASSERT_EQ(stat((out_ + "/times.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1234567890);
  EXPECT_EQ(st.st_atime, 1111111111);
  ASSERT_EQ(stat((out_ + "/same.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1300000000);
  EXPECT_EQ(st.st_atime, 1300000000);
}

TEST_F(ExtractE2E, BrokenThirdFileLeavesTheFirstTwoAndRemovesIt) {
  for (DataForm form : {DataForm::kChunked, DataForm::kUnchunked}) {
    fs::remove_all(out_);
    fs::create_directory(out_);
    ArchiveDescription d;
    d.dataForm = form;
    d.files = {{"1.txt", -1, Text(50000, 1)},
               {"2.txt", -1, Text(50000, 2)},
               {"3.txt", -1, Text(90000, 3)},
               {"4.txt", -1, Text(10, 4)}};
    ArchiveImage image = BuildArchive(d);
    const RunLayout& third = image.layout.fileData[2];
    if (form == DataForm::kChunked) {
      // The second chunk's data no longer decodes.
      const ChunkLayout& chunk = third.chunks.at(1);
      image.bytes[third.offset + chunk.offset] = 0x00;  // coded
      image.bytes[third.offset + chunk.offset + 1] = 0x10;
      std::fill_n(image.bytes.begin() + third.offset + chunk.offset + 2, 0x10, 0xFF);
    } else {
      // The archive ends inside the third file's bytes.
      image.bytes.resize(third.offset + 40000);
    }
    ProcessResult r = Extract(image);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(Output("1.txt"), d.files[0].data);
    EXPECT_EQ(Output("2.txt"), d.files[1].data);
    EXPECT_FALSE(Exists("3.txt"));
    EXPECT_FALSE(Exists("4.txt"));
    EXPECT_EQ(r.output, std::string(kBanner) + Listed("1.txt") + Listed("2.txt") + Listed("3.txt"));
  }
}

TEST_F(ExtractE2E, OutputNameTakenByAFolder) {
  ASSERT_EQ(mkdir((out_ + "/taken").c_str(), 0755), 0);
  ArchiveDescription d;
  d.files = {{"first.txt", -1, B("1")}, {"taken", -1, B("2")}, {"never", -1, B("3")}};
  ProcessResult r = Extract(d);
  EXPECT_EQ(r.exitCode, 100);
  EXPECT_EQ(Output("first.txt"), B("1"));
  EXPECT_FALSE(Exists("never"));
  EXPECT_EQ(r.output, std::string(kBanner) + Listed("first.txt") + Listed("taken"));
}

TEST_F(ExtractE2E, NamesLeadingOutsideAreRefused) {
  // Refused by every stub: they lead outside, or hold control bytes, which
  // no Windows name can hold and which printed would hide other lines.
  std::vector<std::string> names = {
      "..", "../evil", "..\\evil", "/abs", "\\abs", "C:evil", "c:\\evil", "\\\\server\\share",
      "a/../../x", "sub\\..\\..\\x", ".", "", "a//b", "hid\x1b[2Kden", "tab\tbed", "del\x7f",
      "\x01",
      // C1 control characters: in UTF-8, and a byte alone (in a double-byte
      // code page it is a lead byte left alone at the end).
      "nel\xC2\x85", "csi\xC2\x9B[2K", "c1\x85"};
  // Names Windows reads as "." or ".." or as a device, makes into another
  // name or cannot hold: ordinary elsewhere.
  const std::vector<std::string> windowsOnly = {
      "...", ". .", "CON", "nul.txt", "aux.c", "com1.log", "CONIN$", "conout$", "CONOUT$.txt",
      "conin$ .log", "con.", "nul  ", "x.txt.", "x.txt ", "a*b", "q?", "lt<", "gt>", "p|q",
      "say\"hi\"", "ads:stream",
      // Not valid in the names' code page (UTF-8; code page 932).
      "bad\x81 x"};
  if (stub_.windows()) names.insert(names.end(), windowsOnly.begin(), windowsOnly.end());
  for (const std::string& name : names) {
    for (bool asFolder : {false, true}) {
      SCOPED_TRACE(std::string(asFolder ? "folder " : "file ") + name);
      fs::remove_all(out_);
      fs::create_directory(out_);
      ArchiveDescription d;
      const WriterTakesAnyName anyName;
      d.files = {{"fine.txt", -1, B("ok")}};
      if (asFolder) {
        d.folders = {{name}};
        d.files.push_back({"inside.txt", 0, B("x")});
      } else {
        d.files.push_back({name, -1, B("x")});
      }
      ProcessResult r = Extract(d);
      EXPECT_EQ(r.exitCode, 3);
      EXPECT_EQ(Output("fine.txt"), B("ok"));
      EXPECT_TRUE(Outside().empty());
      // Nothing but the first file was created.
      EXPECT_EQ(std::distance(fs::directory_iterator(out_), fs::directory_iterator()), 1);
      // The refused name is never listed.
      EXPECT_EQ(r.output, std::string(kBanner) + Listed("fine.txt"));
    }
  }
}

TEST_F(ExtractE2E, WindowsOnlyNamesAreOrdinaryElsewhere) {
  if (stub_.windows())
    GTEST_SKIP() << "Windows refuses these names (NamesLeadingOutsideAreRefused)";
  ArchiveDescription d;
  d.nameRules = kPosixNames;
  d.folders = {{"..."}, {"con", 0}};
  d.files = {{"aux.c", -1, B("a")},
             {"nul.txt", -1, B("n")},
             {"com1.log", 1, B("c")},
             {". .", 0, B("d")},
             {"name ending in dots..", -1, B("e")},
             {"CONIN$", -1, B("f")},
             {"star*", 0, B("g")},
             {"ads:stream ", -1, B("h")}};
  ProcessResult r = Extract(d);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  for (const FileEntry& f : d.files) {
    EXPECT_EQ(Output(qxtest::DescribedPath(d, f)), f.data) << f.name;
  }
}

TEST_F(ExtractE2E, StarsAndErrorLineOnATerminal) {
  ArchiveDescription d;
  d.files = {{"a.txt", -1, Text(100000, 9)}, {"gone.txt", -1, Text(100, 1)}};
  ArchiveImage image = BuildArchive(d);
  image.bytes.resize(image.layout.fileData[1].offset + 3);
  file_ = stub_.WriteSelfExtractor("setup", image.bytes);
  ProcessOptions options;
  options.terminal = true;
  ProcessResult r = stub_.Run("../" + file_, options, "out");
  std::string screen = qxtest::StripTerminalControls(r.output);
  EXPECT_EQ(r.exitCode, 3);
  // The first file's bar of ten stars and its line end, then the error line.
  EXPECT_NE(screen.find("**********\r\n"), std::string::npos) << screen;
  const std::string line = "Error   3 : The archive file is broken.";
  ASSERT_GE(screen.size(), line.size());
  EXPECT_EQ(screen.substr(screen.size() - line.size()), line) << screen;
}

}  // namespace
