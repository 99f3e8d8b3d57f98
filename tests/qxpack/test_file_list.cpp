// SPDX-License-Identifier: BSD-2-Clause
// Files given one by one (a FileList, as qxpack create gives them) and the
// file records that wait in the file table's room: the same archive as
// from entries held in memory, through BuildArchive and through a sink
// that is read back. And qxpack create with its list of files moved to a
// temporary file after every few bytes: the same archive as with the list
// in memory, and nothing left behind when it fails.
#include <stdint.h>
#include <string.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "qxpack/qxpack_test_util.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "toolkit/reader.h"
#include "toolkit/writer.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using qxtest::ReadText;
using qxtest::ToolResult;
using qxtest::WriteText;

// Hands out the files of `from` through one FileEntry that each call
// overwrites, reading each file's bytes through `open`: a writer that kept
// anything of a file past the next call would see another file's.
class OneAtATime : public FileList {
 public:
  explicit OneAtATime(const std::vector<FileEntry>& from) : from_(from) {}
  size_t size() const override { return from_.size(); }
  void Rewind() override {
    next_ = 0;
    ++passes_;
  }
  const FileEntry& Next() override {
    const FileEntry& f = from_.at(next_++);
    current_ = f;
    current_.data.clear();
    const Bytes* data = &f.data;
    current_.open = [data]() {
      struct Reader : FileReader {
        explicit Reader(const Bytes& bytes) : bytes_(bytes) {}
        size_t Read(uint8_t* buffer, size_t size) override {
          const size_t n = std::min(size, bytes_.size() - at_);
          if (n > 0) memcpy(buffer, bytes_.data() + at_, n);
          at_ += n;
          return n;
        }
        const Bytes& bytes_;
        size_t at_ = 0;
      };
      return std::make_unique<Reader>(*data);
    };
    return current_;
  }
  int passes() const { return passes_; }

 private:
  const std::vector<FileEntry>& from_;
  size_t next_ = 0;
  int passes_ = 0;
  FileEntry current_;
};

// An archive in memory that WriteArchive may read back.
class VectorSink : public ArchiveSink {
 public:
  void Append(const uint8_t* data, size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
  }
  void WriteAt(uint64_t position, const uint8_t* data, size_t size) override {
    ASSERT_LE(position + size, bytes.size());
    std::copy_n(data, size, bytes.begin() + static_cast<std::ptrdiff_t>(position));
  }
  void MoveEnd(uint64_t from, uint64_t to) override {
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(to),
                bytes.begin() + static_cast<std::ptrdiff_t>(from));
  }
  void ReadAt(uint64_t position, uint8_t* data, size_t size) override {
    ASSERT_LE(position + size, bytes.size());
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(position), size, data);
  }
  Bytes bytes;
};

// `count` files in three folders, every fifth empty, names that recur
// (the pool shares them), text and noise.
ArchiveDescription Files(uint32_t count) {
  ArchiveDescription d;
  d.folders = {{"a"}, {"b", 0}, {"c"}};
  for (uint32_t i = 0; i < count; ++i) {
    FileEntry e{"f" + std::to_string(i % 700) + ".txt", static_cast<int>(i % 4) - 1};
    qxtest::DataMaker make(i);
    e.data = i % 5 == 0 ? Bytes{} : i % 9 == 0 ? make.Noise(3000 + i) : make.Text(40 + i % 500);
    e.writeTime = 1500000000 + i;
    e.accessTime = i % 3 == 0 ? kTimeAbsent : 1600000000 + i;
    e.mode = static_cast<uint16_t>(0600 + i % 64);
    d.files.push_back(std::move(e));
  }
  return d;
}

// The file table as the tools' reader finds it agrees with the files
// described, and so do the data checks with the data.
void ExpectRecordsOf(const Bytes& archive, const ArchiveDescription& d) {
  ArchiveReader reader{std::span<const uint8_t>(archive)};
  std::vector<FileRecord> records;
  reader.ForEachRecord([&](uint32_t, const FileRecord& r) { records.push_back(r); });
  ASSERT_EQ(records.size(), d.files.size());
  for (size_t i = 0; i < records.size(); ++i) {
    const FileEntry& f = d.files[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].writeTime, f.writeTime);
    EXPECT_EQ(records[i].accessTime, f.accessTime);
    EXPECT_EQ(records[i].originalSize, f.data.size());
    EXPECT_EQ(records[i].packedSize == 0, f.data.empty());
    if (reader.hasDataChecks()) {
      EXPECT_TRUE(reader.DataMatchesCheck(i, records[i]));
    }
    if (reader.hasUnixModes()) {
      EXPECT_EQ(reader.UnixMode(i), f.mode);
    }
  }
}

// Several thousand files: the records wait and are read back in more than
// one batch, and the file table spans many chunks.
TEST(WriterFileList, SameArchiveAsFromEntries) {
  const struct {
    const char* name;
    uint32_t files;
    void (*options)(ArchiveDescription&);
  } cases[] = {
      {"many files", 5000, [](ArchiveDescription&) {}},
      {"key, password, small chunks, threads", 1500,
       [](ArchiveDescription& d) {
         d.key = "secret";
         d.password = "pw";
         d.chunkSize = 1000;
         d.threads = 3;
         d.window = 5;
       }},
      {"unchunked, extra header bytes, writer", 300,
       [](ArchiveDescription& d) {
         d.dataForm = DataForm::kUnchunked;
         d.extraHeaderBytes = 9;
         d.writer = "qxpack 9.9.9";
         d.files[7].form = DataForm::kChunked;
       }},
      {"stored: the table's chunks are larger than its records", 5000,
       [](ArchiveDescription& d) { d.storeOnly = true; }},
      {"stored, no extension, folder tree", 300,
       [](ArchiveDescription& d) {
         d.storeOnly = true;
         d.extension = false;
         d.createFolderTree = true;
       }},
      {"no files", 0, [](ArchiveDescription&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveDescription d = Files(c.files);
    c.options(d);
    const ArchiveImage reference = BuildArchive(d);
    ExpectRecordsOf(reference.bytes, d);

    ArchiveDescription listed = d;
    listed.files.clear();
    OneAtATime list(d.files);
    listed.fileList = &list;
    const ArchiveImage image = BuildArchive(listed);
    EXPECT_EQ(image.bytes, reference.bytes);
    EXPECT_EQ(image.layout.files.size(), d.files.size());
    EXPECT_LE(list.passes(), 3);

    VectorSink sink;
    const ArchiveLayout layout = WriteArchive(listed, sink);
    EXPECT_EQ(sink.bytes, reference.bytes);
    EXPECT_EQ(layout.size, reference.layout.size);
    EXPECT_EQ(layout.dataStart, reference.layout.dataStart);
    EXPECT_EQ(layout.catalogueEnd, reference.layout.catalogueEnd);
    uint32_t last = 0;
    for (const FileRecord& r : reference.layout.files) {
      if (r.packedSize != 0) last = r.dataOffset;
    }
    EXPECT_EQ(layout.lastDataOffset, last);
    EXPECT_TRUE(layout.files.empty());
    EXPECT_TRUE(layout.fileData.empty());
  }
}

TEST(WriterFileList, RefusesFilesGivenBothWays) {
  ArchiveDescription d = Files(2);
  OneAtATime list(d.files);
  d.fileList = &list;
  EXPECT_THROW(BuildArchive(d), std::invalid_argument);
}

class CreateList : public ::testing::Test {
 protected:
  std::string Dir() const { return dir_.path().string(); }
  std::string At(const std::string& name) const { return Dir() + "/" + name; }

  // qxpack create; unless `memory` is empty, a qxpack that holds `memory`
  // bytes of its list in memory. Both with the stub of this build.
  ToolResult Create(std::vector<std::string> arguments, const std::string& memory) {
    arguments.insert(arguments.begin(), "create");
    arguments.insert(arguments.end(), {"--stub", QX_STUB_LINUX});
    if (memory.empty()) return qxtest::RunTool(QX_QXPACK, arguments, Dir());
    return qxtest::RunTool(QX_QXPACK_HOOKED, arguments, Dir(), "",
                           {"QXPACK_LIST_MEMORY=" + memory});
  }

  std::vector<std::string> Names(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Folders in folders, empty ones and one that holds only an empty one,
  // files at the top of a "." input, and names that recur.
  void MakeTree() {
    for (int i = 0; i < 40; ++i) {
      const std::string folder = "in/p" + std::to_string(i % 4) + "/q" + std::to_string(i % 3);
      fs::create_directories(At(folder));
      WriteText(At(folder + "/file" + std::to_string(i) + ".txt"),
                qxtest::DataMaker(static_cast<uint32_t>(i)).Text<std::string>(i * 37));
      WriteText(At(folder + "/same.txt"), std::to_string(i));
    }
    fs::create_directories(At("in/empty"));
    fs::create_directories(At("in/p1/hollow/inner"));
    fs::create_directories(At("top"));
    for (int i = 0; i < 5; ++i) WriteText(At("top/t" + std::to_string(i)), std::to_string(i));
    WriteText(At("key"), "k3y\n");
  }

  TempDir dir_;
};

// The list moved out after every byte, or every few records: the same
// archive, and the same listing, as with the list in memory.
TEST_F(CreateList, SpilledListGivesTheSameArchive) {
  MakeTree();
  const std::vector<std::vector<std::string>> forms = {
      {},
      {"--empty-folders"},
      {"--legacy-key", "--key-file", "key", "--unchunked", "-j", "3"},  // no random salt
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.empty() ? "default" : form[0]);
    std::vector<std::string> arguments = {"-v", "-o", "out", "in", "-C", "top", ".", "../key"};
    arguments.insert(arguments.end(), form.begin(), form.end());
    const ToolResult reference = Create(arguments, "");
    ASSERT_EQ(reference.exitCode, 0) << reference.err;
    const std::string archive = ReadText(At("out"));
    for (const char* memory : {"1", "100"}) {
      SCOPED_TRACE(memory);
      const ToolResult r = Create(arguments, memory);
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(r.out, reference.out);
      EXPECT_EQ(ReadText(At("out")), archive);
      EXPECT_EQ(Names(Dir()), (std::vector<std::string>{"in", "key", "out", "top"}));
    }
  }
}

// A failure while the inputs are walked, while the output is written, or
// where the list was to go: a clear message, and no file left behind.
TEST_F(CreateList, FailuresLeaveNoTemporaryFile) {
  MakeTree();
  fs::create_directories(At("other/p0"));
  WriteText(At("other/p0/x"), "x");
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
    std::string message;
  } cases[] = {
      {"two inputs meet at the top level after the list went out",
       {"-o", "out", "-C", "in", ".", "-C", "../other", "."},
       5,
       "qxpack: two inputs are both named \"p0\""},
      {"no folder to put the output in",
       {"-o", "missing/out", "in"},
       100,
       "qxpack: cannot create a temporary file in missing: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolResult r = Create(c.arguments, "1");
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    EXPECT_EQ(Names(Dir()), (std::vector<std::string>{"in", "key", "other", "top"}));
  }

  // The output reaches the file size limit once the data is written.
  WriteText(At("in/big.bin"), qxtest::DataMaker(1).Noise<std::string>(4 << 20));
  const ToolResult r = qxtest::RunTool(
      "/bin/sh",
      {"-c",
       "trap '' XFSZ; ulimit -f 2000; QXPACK_LIST_MEMORY=1 exec \"$0\" create -q -o out --stub "
       "\"$1\" in",
       QX_QXPACK_HOOKED, QX_STUB_LINUX},
      Dir());
  EXPECT_EQ(r.exitCode, 100);
  EXPECT_EQ(r.err, "qxpack: cannot write out: File too large\n");
  EXPECT_EQ(Names(Dir()), (std::vector<std::string>{"in", "key", "other", "top"}));
}

}  // namespace
