// SPDX-License-Identifier: BSD-2-Clause
// The writer's coding on several threads and its loading of files one at a
// time: the same bytes as coding on one thread from data in memory, the
// progress it reports, and failures that reach the caller.
#include <stdint.h>

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_data.h"
#include "toolkit/writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

using qxtest::Mixed;

// Many small files, empty ones, and files over many chunks: the writer
// codes 32 chunks per thread at a time, so some files share a batch and the
// largest one is spread over several.
ArchiveDescription Corpus() {
  ArchiveDescription d;
  d.folders = {{"a"}, {"b", 0}};
  const size_t sizes[] = {0, 1, 100, 32767, 32768, 32769, 3300000, 3, 0, 200000, 12};
  uint32_t seed = 1;
  for (size_t size : sizes) {
    d.files.push_back(
        {"f" + std::to_string(seed), static_cast<int>(seed % 3) - 1, Mixed(size, seed)});
    ++seed;
  }
  return d;
}

TEST(WriterThreads, SameBytesWhateverTheThreadsAndLoading) {
  struct Case {
    const char* name;
    DataForm form;
    bool key;
    bool store;
  } cases[] = {
      {"chunked, key", DataForm::kChunked, true, false},
      {"stored chunks", DataForm::kChunked, false, true},
      {"unchunked, key", DataForm::kUnchunked, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveDescription d = Corpus();
    d.dataForm = c.form;
    d.storeOnly = c.store;
    if (c.key) d.key = "k";
    const Bytes reference = BuildArchive(d).bytes;  // one thread, data in memory

    for (unsigned threads : {2u, 3u}) {
      SCOPED_TRACE(threads);
      ArchiveDescription t = d;
      t.threads = threads;
      EXPECT_EQ(BuildArchive(t).bytes, reference);

      // The same files given through `load`: each loaded once, in order.
      ArchiveDescription loaded = t;
      std::vector<size_t> order;
      for (size_t i = 0; i < loaded.files.size(); ++i) {
        loaded.files[i].load = [&order, &d, i]() {
          order.push_back(i);
          return d.files[i].data;
        };
        loaded.files[i].data.clear();
      }
      EXPECT_EQ(BuildArchive(loaded).bytes, reference);
      std::vector<size_t> expected(d.files.size());
      for (size_t i = 0; i < expected.size(); ++i) expected[i] = i;
      EXPECT_EQ(order, expected);
    }
  }
}

TEST(WriterThreads, ProgressGrowsToTheTotal) {
  ArchiveDescription d = Corpus();  // on one thread: 32 chunks at a time
  uint64_t total = 0;
  for (const FileEntry& f : d.files) total += f.data.size();
  std::vector<uint64_t> seen;
  d.progress = [&seen](uint64_t done) { seen.push_back(done); };
  BuildArchive(d);
  ASSERT_GT(seen.size(), 2u);  // the largest file alone takes several batches
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1], seen[i]);
  EXPECT_EQ(seen.back(), total);
}

TEST(WriterThreads, LoadFailuresReachTheCaller) {
  ArchiveDescription d = Corpus();
  d.threads = 2;
  int calls = 0;
  d.files[6].load = [&calls]() -> Bytes {
    ++calls;
    throw std::runtime_error("cannot read f7");
  };
  try {
    BuildArchive(d);
    FAIL() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "cannot read f7");
  }
  EXPECT_EQ(calls, 1);
}

}  // namespace
