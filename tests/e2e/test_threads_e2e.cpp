// SPDX-License-Identifier: BSD-2-Clause
// The stub decodes file data ahead on worker threads while it writes the
// files before, in order. What it shows and leaves must be what one thread
// leaves: the same output byte for byte, the same files, the same exit code,
// when a file further on is broken, when a file whose data was decoded ahead
// is declined or skipped, when input ends at a prompt, and when the run is
// interrupted. The reference is the same stub on one processor (taskset),
// where it decodes on its main thread.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e/out_folder_test.h"
#include "support/codec_model.h"
#include "support/process.h"
#include "support/stub_under_test.h"
#include "support/test_data.h"
#include "toolkit/writer.h"

namespace {

namespace fs = std::filesystem;
using qxtest::B;
using qxtest::Mixed;
using qxtest::Noise;
using qxtest::ProcessOptions;
using qxtest::ProcessResult;
using qxtest::ReadFileBytes;
using qxtest::StubUnderTest;
using qxtest::Text;
using Bytes = std::vector<uint8_t>;

// What a run leaves in the output folder: every file (hidden ones too) with
// its bytes, permission bits and time of last write.
struct Left {
  Bytes bytes;
  unsigned mode;
  time_t writeTime;
  bool operator==(const Left&) const = default;
};
using Tree = std::map<std::string, Left>;

class ThreadsE2E : public qxtest::OutFolderTest {
 protected:
  Tree LeftBehind() const {
    Tree tree;
    for (const auto& e : fs::recursive_directory_iterator(out_)) {
      if (!e.is_regular_file()) continue;
      struct stat st;
      EXPECT_EQ(stat(e.path().c_str(), &st), 0);
      tree[fs::relative(e.path(), out_).string()] = Left{
          ReadFileBytes(e.path().string()), static_cast<unsigned>(st.st_mode & 07777), st.st_mtime};
    }
    return tree;
  }

  void MakeExisting(const std::string& name, const std::string& content) {
    ASSERT_TRUE(qxtest::WriteFileWithTime(out_ + "/" + name, B(content), 1000000000));
  }

  // The same run on every processor and on one (or started through
  // `alone`): the same output, exit code and files. `prepare` sets up the
  // output folder before each run.
  ProcessResult ExpectSameRunOnOneProcessor(
      const ArchiveImage& image, const ProcessOptions& options,
      const std::function<void()>& prepare = [] {},
      const std::vector<std::string>& alone = kOneProcessor) {
    Fresh();
    prepare();
    const ProcessResult threaded = Extract(image, options);
    const Tree threadedTree = LeftBehind();
    Fresh();
    prepare();
    ProcessOptions aloneOptions = options;
    aloneOptions.runThrough = alone;
    const ProcessResult single = Extract(image, aloneOptions);
    EXPECT_FALSE(threaded.timedOut);
    EXPECT_EQ(threaded.exitCode, single.exitCode);
    EXPECT_EQ(threaded.output, single.output);
    EXPECT_TRUE(threadedTree == LeftBehind()) << "the two runs left different files";
    return threaded;
  }

  // Runs the stub on one processor: it decodes on its main thread.
  static inline const std::vector<std::string> kOneProcessor = {"taskset", "-c", "0"};
};

// Sixteen files, most smaller than a chunk, one of several chunks (index 5),
// in the data form `form`; folder 0 holds the last four.
ArchiveDescription SixteenFiles(DataForm form) {
  ArchiveDescription d;
  d.dataForm = form;
  d.folders = {{"sub", -1}};
  for (int i = 0; i < 16; ++i) {
    Bytes data = i == 5 ? Text(150000, 50)
                        : (i % 3 == 0 ? Noise(3000 + 97 * i, i) : Text(5000 + 311 * i, i));
    FileEntry f{"file" + std::to_string(i) + ".txt", i >= 12 ? 0 : -1, data};
    f.writeTime = 1500000000 + i;
    f.mode = i == 7 ? 0600 : 0644;
    d.files.push_back(f);
  }
  return d;
}

std::string Named(const ArchiveDescription& d, size_t i) {
  return (d.files[i].folder >= 0 ? d.folders[d.files[i].folder].name + "/" : std::string()) +
         d.files[i].name;
}

// ---- one thread or several: the same run -----------------------------------

TEST_F(ThreadsE2E, OneProcessorGivesTheSameRun) {
  struct Case {
    const char* name;
    DataForm form;
    bool key;
    bool storeOnly;
  } cases[] = {
      {"coded chunks", DataForm::kChunked, false, false},
      {"stored chunks", DataForm::kChunked, false, true},
      {"unchunked", DataForm::kUnchunked, false, false},
      {"coded chunks with a key", DataForm::kChunked, true, false},
      {"unchunked with a key", DataForm::kUnchunked, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveDescription d = SixteenFiles(c.form);
    d.storeOnly = c.storeOnly;
    // An empty file and a file of exactly one chunk among them.
    d.files.insert(d.files.begin() + 3, FileEntry{"empty", -1, {}});
    d.files.insert(d.files.begin() + 9, FileEntry{"one-chunk", -1, Mixed(kChunkMaxSize, 9)});
    ProcessOptions options;
    if (c.key) {
      d.key = "k3y";
      options.input = "k3y\n";
    }
    const ProcessResult r = ExpectSameRunOnOneProcessor(BuildArchive(d), options);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const Tree tree = LeftBehind();
    ASSERT_EQ(tree.size(), d.files.size());
    for (size_t i = 0; i < d.files.size(); ++i) {
      EXPECT_EQ(tree.at(Named(d, i)).bytes, d.files[i].data) << Named(d, i);
    }
  }
}

// Worker threads that cannot start (their stacks do not fit the address
// space the process may use): the main thread decodes, with the same run.
TEST_F(ThreadsE2E, ThreadsThatCannotStartGiveTheSameRun) {
  const std::vector<std::string> noRoomForThreads = {"prlimit", "--as=268435456",
                                                     "--stack=1073741824"};
  const ArchiveDescription d = SixteenFiles(DataForm::kChunked);
  const ArchiveImage image = BuildArchive(d);
  ProcessOptions probe;
  probe.runThrough = noRoomForThreads;
  Fresh();
  if (Extract(image, probe).exitCode != 0) {
    GTEST_SKIP() << "this stub does not run within 256 MiB of address space (Wine, an "
                    "emulator or a sanitizer)";
  }
  const ProcessResult r = ExpectSameRunOnOneProcessor(
      image, {}, [] {}, noRoomForThreads);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(LeftBehind().size(), d.files.size());
}

// ---- a broken file further on -------------------------------------------------

// File 5 is broken while files behind it are read and decoded ahead: the run
// ends at file 5 with 3, files 0-4 written, file 5 and nothing after it left.
TEST_F(ThreadsE2E, ABrokenFileEndsTheRunWhereOneThreadWouldEndIt) {
  enum class Damage { kUndecodableChunk, kDataCheck, kArchiveEnds };
  struct Case {
    const char* name;
    Damage damage;
    bool key;
  } cases[] = {
      {"a chunk that does not decode", Damage::kUndecodableChunk, false},
      {"data that fails its check", Damage::kDataCheck, false},
      {"the archive ends inside the file", Damage::kArchiveEnds, false},
      {"damaged encrypted data", Damage::kDataCheck, true},
      {"an encrypted archive that ends inside the file", Damage::kArchiveEnds, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveDescription d = SixteenFiles(DataForm::kChunked);
    ProcessOptions options;
    if (c.key) {
      d.key = "k3y";
      options.input = "k3y\n";
    }
    ArchiveImage image = BuildArchive(d);
    const RunLayout& run = image.layout.fileData[5];
    ASSERT_GE(run.chunks.size(), 3u);
    const ChunkLayout& second = run.chunks[1];
    uint8_t* data = image.bytes.data() + run.offset + second.offset + 2;
    switch (c.damage) {
      case Damage::kUndecodableChunk: {
        ASSERT_FALSE(second.stored);
        std::fill(data, data + second.length, 0);
        auto model = NewCodecModel();
        Bytes out(kChunkMaxSize);
        uint16_t n;
        ASSERT_NE(DecodeBlock(model.get(), data, out.data(), second.length, &n, 0), 0);
        break;
      }
      case Damage::kDataCheck:
        data[second.length / 2] ^= 0x10;
        break;
      case Damage::kArchiveEnds:
        image.bytes.resize(run.offset + second.offset + 100);
        break;
    }
    const ProcessResult r = ExpectSameRunOnOneProcessor(image, options);
    EXPECT_EQ(r.exitCode, 3);
    const Tree tree = LeftBehind();
    std::set<std::string> names;
    for (const auto& [name, left] : tree) names.insert(name);
    std::set<std::string> written;
    for (size_t i = 0; i < 5; ++i) written.insert(Named(d, i));
    EXPECT_EQ(names, written);
  }
}

// ---- files that are not written ---------------------------------------------------

// Files 5 (several chunks) and 9 exist: whatever the answers, the files
// declined keep the user's copy, the others are written whole, and the run
// is the one-thread run. Input that ends at a prompt skips every later
// existing file.
TEST_F(ThreadsE2E, DeclinedAndSkippedFilesDropTheirDataDecodedAhead) {
  struct Case {
    const char* name;
    const char* input;
    bool file5New;
    bool file9New;
  } cases[] = {
      {"no, then yes", "n\ny\n", false, true},
      {"yes, then no", "y\nn\n", true, false},
      {"all", "a\n", true, true},
      {"input ends at the first prompt", "", false, false},
      {"input ends at the second prompt", "y\n", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ArchiveDescription d = SixteenFiles(DataForm::kChunked);
    ProcessOptions options;
    options.input = c.input;
    const ProcessResult r = ExpectSameRunOnOneProcessor(BuildArchive(d), options, [&] {
      MakeExisting(d.files[5].name, "the user's five");
      MakeExisting(d.files[9].name, "the user's nine");
    });
    EXPECT_EQ(r.exitCode, 0);
    const Tree tree = LeftBehind();
    for (size_t i = 0; i < d.files.size(); ++i) {
      SCOPED_TRACE(Named(d, i));
      Bytes expected = d.files[i].data;
      if (i == 5 && !c.file5New) expected = B("the user's five");
      if (i == 9 && !c.file9New) expected = B("the user's nine");
      ASSERT_TRUE(tree.count(Named(d, i)));
      EXPECT_EQ(tree.at(Named(d, i)).bytes, expected);
    }
    EXPECT_EQ(tree.size(), d.files.size());
  }
}

// ---- interrupted while workers decode -----------------------------------------------

// Interrupted after a few files were written, with the files behind them
// being decoded: every file left is whole, no temporary file stays, and the
// process ends as the signal ends it.
TEST_F(ThreadsE2E, InterruptedWhileDecodingAheadLeavesOnlyWholeFiles) {
  ArchiveDescription d;
  for (int i = 0; i < 48; ++i) {
    d.files.push_back(FileEntry{"part" + std::to_string(100 + i), -1, Text(400000, 200 + i)});
  }
  const ArchiveImage image = BuildArchive(d);
  Fresh();
  // The signal goes once the fourth file has taken its name.
  qxtest::SignalOnFolderEvent interrupt(
      out_, IN_MOVED_TO, SIGINT,
      [renamed = 0](const struct inotify_event&) mutable { return ++renamed == 4; });
  ASSERT_TRUE(interrupt.watching());
  ProcessOptions options;
  options.onStart = interrupt.OnStart();
  const ProcessResult r = Extract(image, options);
  interrupt.Stop();
  ASSERT_TRUE(interrupt.sent()) << "the run ended before the signal: " << r.output;
  if (!stub_.windows()) {
    EXPECT_EQ(r.exitCode, 128 + SIGINT);
  }
  const Tree tree = LeftBehind();
  EXPECT_GE(tree.size(), 4u);
  EXPECT_LT(tree.size(), d.files.size());
  for (const FileEntry& f : d.files) {
    if (tree.count(f.name)) {
      EXPECT_TRUE(tree.at(f.name).bytes == f.data) << f.name << " is not whole";
    }
  }
  for (const auto& [name, left] : tree) {
    EXPECT_EQ(name.rfind(".qx", 0), std::string::npos) << name << " was left behind";
  }
}

}  // namespace
