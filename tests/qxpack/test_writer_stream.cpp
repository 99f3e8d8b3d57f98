// SPDX-License-Identifier: BSD-2-Clause
// The writer's streaming of file data: the archives it wrote when it still
// held every coded chunk in memory, byte for byte (their digests are kept
// here); the same bytes whatever the window of chunks coded ahead, the
// threads and the way files are read; and failures of a file being read or
// of the output, which reach the caller.
#include <stdint.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cipher/md5.h"
#include "support/test_data.h"
#include "toolkit/writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string Digest(const Bytes& bytes) {
  uint8_t digest[16];
  Md5Digest(bytes.data(), static_cast<uint32_t>(bytes.size()), digest);
  std::string hex;
  for (uint8_t b : digest) {
    hex += "0123456789abcdef"[b >> 4];
    hex += "0123456789abcdef"[b & 15];
  }
  return hex;
}

// Folders, empty files, files on and beside chunk boundaries, one over many
// chunks, text (coded chunks), noise (stored chunks) and both.
ArchiveDescription Files() {
  ArchiveDescription d;
  d.folders = {{"docs"}, {"deep", 0}, {"empty"}, {"src"}};
  const struct {
    const char* name;
    int folder;
    size_t size;
    int kind;  // 0 text, 1 noise, 2 mixed
  } files[] = {
      {"readme.txt", -1, 13, 0},   {"guide.txt", 0, 70000, 0},    {"noise.bin", 1, 100001, 1},
      {"empty.dat", 1, 0, 0},      {"one.txt", 3, 1, 0},          {"exact.bin", 3, 32768, 2},
      {"beyond.bin", 3, 32769, 2}, {"large.bin", -1, 1500000, 2}, {"last.txt", 3, 4000, 0},
  };
  uint32_t seed = 10;
  uint32_t time = 1600000000;
  for (const auto& f : files) {
    FileEntry e{f.name, f.folder};
    e.data = f.kind == 0   ? qxtest::Text(f.size, seed)
             : f.kind == 1 ? qxtest::Noise(f.size, seed)
                           : qxtest::Mixed(f.size, seed);
    e.writeTime = time;
    e.mode = static_cast<uint16_t>(0600 + seed);
    d.files.push_back(std::move(e));
    ++seed;
    time += 1000;
  }
  return d;
}

// So many small files that the file table takes several chunks.
ArchiveDescription ManyFiles() {
  ArchiveDescription d;
  d.folders = {{"many"}};
  for (uint32_t i = 0; i < 2500; ++i) {
    FileEntry e{"f" + std::to_string(i) + ".txt", i % 2 == 0 ? 0 : -1};
    e.data = qxtest::Text(i % 7 == 0 ? 0 : 50 + i % 300, i);
    e.writeTime = 1500000000 + i;
    d.files.push_back(std::move(e));
  }
  return d;
}

struct Case {
  const char* name;
  ArchiveDescription (*files)();
  void (*options)(ArchiveDescription&);
  const char* digest;  // MD5 of the archive
};

const Case kCases[] = {
    {"chunked, folder tree, writer", Files,
     [](ArchiveDescription& d) {
       d.createFolderTree = true;
       d.writer = "qxpack 9.9.9";
     },
     "03292d7c2b995cf19bd1aff9556925ce"},
    {"key and password", Files,
     [](ArchiveDescription& d) {
       d.key = "secret";
       d.password = "pw";
     },
     "77b750e5b5d4348258f0e2c5dfc9598b"},
    {"unchunked, key", Files,
     [](ArchiveDescription& d) {
       d.dataForm = DataForm::kUnchunked;
       d.key = "k";
     },
     "345d933616b1f4cd2a7e9ce6c3c6cdc7"},
    {"stored, no extension", Files,
     [](ArchiveDescription& d) {
       d.storeOnly = true;
       d.extension = false;
     },
     "8ee01a9f2aab8445d3a3f4c796d9b3a4"},
    {"forms per file, small chunks, extra header bytes, key", Files,
     [](ArchiveDescription& d) {
       d.chunkSize = 1000;
       d.extraHeaderBytes = 7;
       d.key = "0123456789abcdef";
       d.files[2].form = DataForm::kUnchunked;
       d.files[5].method = 0x00000200u;  // chunked, another method word
       d.files[7].form = DataForm::kUnchunked;
     },
     "5c3d6ae692073aa724ec68a408fd7820"},
    {"many files", ManyFiles, [](ArchiveDescription&) {}, "2a075453157b2bb9eb034b5403a674d2"},
    {"many files, key, unchunked", ManyFiles,
     [](ArchiveDescription& d) {
       d.key = "many";
       d.dataForm = DataForm::kUnchunked;
     },
     "1aca70eb676386590c6112271aad3d99"},
};

TEST(WriterStream, WritesTheArchivesItAlwaysWrote) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ArchiveDescription d = c.files();
    c.options(d);
    const Bytes bytes = BuildArchive(d).bytes;
    EXPECT_EQ(Digest(bytes), c.digest) << bytes.size();
  }
}

// Gives a file's bytes in pieces of varying size, and counts the readers
// alive and the order they were opened in.
struct Readers {
  int alive = 0;
  int mostAlive = 0;
  std::vector<size_t> opened;
  size_t failAt = SIZE_MAX;  // a read past this many bytes throws

  class Reader : public FileReader {
   public:
    Reader(Readers& all, const Bytes& bytes) : all_(all), bytes_(bytes) {
      all_.mostAlive = std::max(all_.mostAlive, ++all_.alive);
    }
    ~Reader() override { --all_.alive; }
    size_t Read(uint8_t* buffer, size_t size) override {
      if (at_ > all_.failAt) throw std::runtime_error("cannot read on");
      const size_t n = std::min({size, bytes_.size() - at_, size_t{1} + (at_ * 7 + 3) % 5000});
      std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), n, buffer);
      at_ += n;
      return n;
    }

   private:
    Readers& all_;
    const Bytes& bytes_;
    size_t at_ = 0;
  };

  // Has every file of `d` read from `from` (the same files, in memory).
  void Take(ArchiveDescription& d, const ArchiveDescription& from) {
    for (size_t i = 0; i < d.files.size(); ++i) {
      d.files[i].data.clear();
      d.files[i].open = [this, &from, i]() {
        opened.push_back(i);
        return std::make_unique<Reader>(*this, from.files[i].data);
      };
    }
  }
};

// A window of one or two chunks, and files read in pieces of any size, find
// any fault in the order in which the data goes out.
TEST(WriterStream, SameBytesWhateverTheWindowThreadsAndReading) {
  for (size_t k : {0, 1, 4, 6}) {
    const Case& c = kCases[k];
    SCOPED_TRACE(c.name);
    ArchiveDescription d = c.files();
    c.options(d);
    if (k == 0) d.chunkSize = 777;  // more chunks than the window holds in every file
    const Bytes reference = BuildArchive(d).bytes;
    for (unsigned window : {1u, 2u, 5u}) {
      for (unsigned threads : {1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << "window " << window << ", threads " << threads);
        ArchiveDescription t = d;
        t.window = window;
        t.threads = threads;
        Readers readers;
        readers.Take(t, d);
        EXPECT_EQ(BuildArchive(t).bytes, reference);
        std::vector<size_t> order(d.files.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        EXPECT_EQ(readers.opened, order);
        EXPECT_EQ(readers.mostAlive, 1);  // each file closed once read, before the next
        EXPECT_EQ(readers.alive, 0);
      }
    }
  }
}

// The output sink refuses to take more after `limit` bytes.
class FailingSink : public ArchiveSink {
 public:
  explicit FailingSink(size_t limit) : limit_(limit) {}
  void Append(const uint8_t*, size_t size) override {
    size_ += size;
    if (size_ > limit_) throw std::runtime_error("the disk is full");
  }
  void WriteAt(uint64_t, const uint8_t*, size_t) override {}
  void MoveEnd(uint64_t, uint64_t) override {}

 private:
  size_t limit_;
  size_t size_ = 0;
};

// A file that fails to be read part way, or an output that fails: the
// failure reaches the caller, with the threads stopped and the file closed.
TEST(WriterStream, FailuresOfReadingAndWritingReachTheCaller) {
  for (unsigned threads : {1u, 2u, 3u}) {
    SCOPED_TRACE(threads);
    ArchiveDescription d = Files();
    d.threads = threads;
    d.window = 4;
    ArchiveDescription t = d;
    Readers readers;
    readers.Take(t, d);
    readers.failAt = 200000;  // within large.bin
    try {
      BuildArchive(t);
      ADD_FAILURE() << "no failure of reading";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "cannot read on");
    }
    EXPECT_EQ(readers.alive, 0);

    FailingSink sink(300000);
    try {
      WriteArchive(d, sink);
      ADD_FAILURE() << "no failure of writing";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "the disk is full");
    }
  }
}

}  // namespace
