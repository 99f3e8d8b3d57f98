// SPDX-License-Identifier: BSD-2-Clause
// The tools' archive reader: reads back everything the writer makes, in
// every form, from a self-extracting file or an archive alone; and refuses
// broken archives with ArchiveBroken, never reading outside the bytes.
#include <stdint.h>
#include <string.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "format/format.h"
#include "support/described_path.h"
#include "support/test_data.h"
#include "support/writer_hooks.h"
#include "toolkit/reader.h"
#include "toolkit/writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

using qxtest::Noise;
using qxtest::Text;

ArchiveDescription Sample() {
  ArchiveDescription d;
  d.folders = {{"docs"}, {"img", 0}, {"deep", 1}, {"src"}, {"empty"}};
  d.files = {
      {"readme.txt", -1, Text(13, 1)},  {"empty.txt", -1, {}}, {"guide.txt", 0, Text(70000, 2)},
      {"logo.bin", 1, Noise(40001, 3)}, {"one", 2, Bytes{7}},  {"main.c", 3, Text(32769, 4)}};
  for (size_t i = 0; i < d.files.size(); ++i) {
    d.files[i].writeTime = 1600000000 + static_cast<uint32_t>(i);
    d.files[i].accessTime = 1600000100 + static_cast<uint32_t>(i);
  }
  d.files[3].attributes = 0x21;
  return d;
}

// Opens the archive, proving key and password, and reads its tables.
void Open(ArchiveReader& reader, const ArchiveDescription& d) {
  if (reader.keyEncrypted()) {
    ASSERT_TRUE(reader.TryKey(*d.key));
  }
  reader.ReadNames();
  if (reader.hasPassword()) {
    ASSERT_TRUE(reader.TryPassword(*d.password));
  }
  reader.ReadTables();
}

Bytes DataOf(const ArchiveReader& reader, size_t index) {
  Bytes out;
  reader.ReadData(reader.Files().at(index), [&](std::span<const uint8_t> piece) {
    out.insert(out.end(), piece.begin(), piece.end());
  });
  return out;
}

TEST(Reader, ReadsBackEveryForm) {
  struct Case {
    const char* name;
    DataForm form;
    std::optional<std::string> key;
    std::optional<std::string> password;
    bool store;
  } cases[] = {
      {"chunked", DataForm::kChunked, {}, {}, false},
      {"unchunked", DataForm::kUnchunked, {}, {}, false},
      {"stored chunks", DataForm::kChunked, {}, {}, true},
      {"chunked, key", DataForm::kChunked, "k3y", {}, false},
      {"unchunked, key", DataForm::kUnchunked, "k3y", {}, false},
      {"password", DataForm::kChunked, {}, "pass word", false},
      {"key and password", DataForm::kChunked, "0123456789abcdef", "", false},
  };
  for (const Case& c : cases) {
    for (bool withStub : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (withStub ? ", self-extracting" : ", archive alone"));
      ArchiveDescription d = Sample();
      d.dataForm = c.form;
      d.key = c.key;
      d.password = c.password;
      d.storeOnly = c.store;
      d.createFolderTree = withStub;
      const ArchiveImage image = BuildArchive(d);
      const Bytes stub = {'M', 'Z', 1, 2, 3};
      const Bytes file = withStub ? AppendToStub(stub, image) : image.bytes;
      ArchiveReader reader(file);
      EXPECT_EQ(reader.selfExtracting(), withStub);
      EXPECT_EQ(reader.base(), withStub ? stub.size() : 0u);
      EXPECT_EQ(reader.keyEncrypted(), c.key.has_value());
      EXPECT_EQ(reader.hasPassword(), c.password.has_value());
      EXPECT_EQ(reader.createsFolderTree(), withStub);
      Open(reader, d);

      std::vector<std::string> folders;
      for (size_t i = 0; i < reader.folders().size(); ++i) {
        folders.push_back(reader.FolderPath(static_cast<int>(i)));
      }
      EXPECT_EQ(folders,
                (std::vector<std::string>{"docs", "docs/img", "docs/img/deep", "src", "empty"}));
      const std::vector<ArchiveEntry> files = reader.Files();
      ASSERT_EQ(files.size(), d.files.size());
      for (size_t i = 0; i < d.files.size(); ++i) {
        const ArchiveEntry& e = files[i];
        EXPECT_EQ(reader.PathOf(e), qxtest::DescribedPath(d, d.files[i]));
        EXPECT_EQ(e.sealedSize, image.layout.fileData[i].sealedSize) << reader.PathOf(e);
        EXPECT_EQ(e.record.writeTime, d.files[i].writeTime);
        EXPECT_EQ(e.record.accessTime, d.files[i].accessTime);
        EXPECT_EQ(e.record.attributes, d.files[i].attributes);
        EXPECT_EQ(DataOf(reader, i), d.files[i].data) << reader.PathOf(e);
      }
    }
  }
}

// Bytes in memory that count what the reader asks of them.
class CountingSource : public ByteSource {
 public:
  explicit CountingSource(const Bytes& bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  void ReadAt(uint64_t position, uint8_t* out, size_t count) const override {
    ASSERT_LE(position + count, bytes_.size());
    memcpy(out, bytes_.data() + position, count);
    largest = std::max(largest, count);
    total += count;
  }
  mutable size_t largest = 0;
  mutable uint64_t total = 0;

 private:
  const Bytes& bytes_;
};

// The reader asks its source for a window at a time, never for a file's
// data or the archive whole, and reads the same through windows as the
// bytes hold: files of several windows, whose chunks and 16-byte cipher
// blocks straddle the windows' edges, in every form.
// Names as a terminal may show them: every control a terminal acts on is
// escaped, C0, DEL and C1 alike, and every other character stays as it is.
TEST(Reader, EscapesEveryControlAndNothingElse) {
  struct Case {
    const char* name;
    std::string text, shown;
  } cases[] = {
      {"C0 and DEL", "a\x1b[2K\x7f", "a\\x1b[2K\\x7f"},
      {"backslash", "a\\b", "a\\\\b"},
      {"C1 as a byte alone (CSI)",
       "a\x9b"
       "2J",
       "a\\x9b"
       "2J"},
      {"C1 bounds alone", "\x80\x9f\xa0", "\\x80\\x9f\xa0"},
      {"C1 in UTF-8 (U+009B)",
       "a\xc2\x9b"
       "2J",
       "a\\xc2\\x9b"
       "2J"},
      {"C1 bounds in UTF-8", "\xc2\x80\xc2\x9f", "\\xc2\\x80\\xc2\\x9f"},
      {"no-break space and accents stay", "\xc2\xa0\xc3\xa9", "\xc2\xa0\xc3\xa9"},
      {"continuation bytes of 0x80-0x9F inside characters stay", "\xe2\x82\xac \xf0\x9f\x99\x82",
       "\xe2\x82\xac \xf0\x9f\x99\x82"},
      {"Latin-1 letters stay", "caf\xe9", "caf\xe9"},
      {"a cut character: its C1 byte alone", "\xe2\x82", "\xe2\\x82"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EscapedText(c.text), c.shown);
  }
}

TEST(Reader, ReadsThroughAWindowAtATime) {
  struct Case {
    const char* name;
    DataForm form;
    std::optional<std::string> key;
    bool store;
  } cases[] = {
      {"chunked", DataForm::kChunked, {}, false},
      {"stored chunks", DataForm::kChunked, {}, true},
      {"unchunked", DataForm::kUnchunked, {}, false},
      {"chunked, key", DataForm::kChunked, "k3y", false},
      {"stored chunks, key", DataForm::kChunked, "k3y", true},
      {"unchunked, key", DataForm::kUnchunked, "k3y", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveDescription d;
    d.folders = {{"big"}};
    d.files = {{"noise", 0, Noise(300001, 5)}, {"text", 0, Text(250000, 6)}, {"small", -1, {1}}};
    d.dataForm = c.form;
    d.key = c.key;
    d.storeOnly = c.store;
    const ArchiveImage image = BuildArchive(d);
    const CountingSource source(image.bytes);
    ArchiveReader reader(source);
    Open(reader, d);
    ASSERT_EQ(reader.fileCount(), d.files.size());
    for (size_t i = 0; i < d.files.size(); ++i) {
      EXPECT_EQ(DataOf(reader, i), d.files[i].data) << d.files[i].name;
    }
    EXPECT_LE(source.largest, size_t{64 * 1024});
  }
}

TEST(Reader, KeyAndPasswordChecks) {
  ArchiveDescription d = Sample();
  d.key = "0123456789abcdef";
  d.password = "right";
  const ArchiveImage image = BuildArchive(d);
  ArchiveReader reader(image.bytes);
  EXPECT_THROW(reader.ReadNames(), std::logic_error);  // the key comes first
  EXPECT_FALSE(reader.TryKey(""));
  EXPECT_FALSE(reader.TryKey("0123456789abcdeX"));
  EXPECT_FALSE(reader.TryKey("0123456789abcde"));
  // As at the stub's prompt, only the first 16 bytes count.
  EXPECT_TRUE(reader.TryKey("0123456789abcdef and more"));
  reader.ReadNames();
  EXPECT_THROW(reader.ReadTables(), std::logic_error);  // the password comes first
  EXPECT_FALSE(reader.TryPassword("Right"));
  EXPECT_FALSE(reader.TryPassword("right "));
  EXPECT_FALSE(reader.TryPassword(""));
  EXPECT_TRUE(reader.TryPassword("right"));
  reader.ReadTables();
  EXPECT_EQ(DataOf(reader, 2), d.files[2].data);
}

TEST(Reader, PasswordTypedLongerCountsByItsFirst64BytesAsAtThePrompt) {
  struct Case {
    std::string stored;
    std::string typed;
    bool right;
  } cases[] = {
      {std::string(64, 'p'), std::string(64, 'p') + "typed on", true},
      {std::string(64, 'p'), std::string(63, 'p'), false},
      {"short", "short" + std::string(70, 'x'), false},
      {"", std::string(65, 'x'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ArchiveDescription d = Sample();
    d.password = c.stored;
    const ArchiveImage image = BuildArchive(d);
    ArchiveReader reader(image.bytes);
    reader.ReadNames();
    EXPECT_EQ(reader.TryPassword(c.typed), c.right);
  }
}

// Archives the writer can make only with its name rule off, or by patching
// the bytes: each is refused with a message that says what is wrong.
TEST(Reader, RefusesBrokenCatalogues) {
  struct Case {
    const char* name;
    std::function<void(ArchiveDescription&)> describe;
    std::function<void(ArchiveImage&)> patch;
    const char* message;
  } cases[] = {
      {"file name leading outside",
       [](ArchiveDescription& d) { d.files[0].name = "../evil"; },
       {},
       "\"../evil\" holds a slash"},
      {"folder named ..",
       [](ArchiveDescription& d) { d.folders[0].name = ".."; },
       {},
       "\"..\" is \".\" or \"..\""},
      {"separator in a name",
       [](ArchiveDescription& d) { d.files[0].name = "a/b"; },
       {},
       "holds a slash"},
      {"backslash in a name",
       [](ArchiveDescription& d) { d.folders[1].name = "a\\b"; },
       {},
       "holds a backslash"},
      {"control bytes in a name, shown escaped",
       [](ArchiveDescription& d) { d.files[1].name = "hid\x1b[2Kden\x7f"; },
       {},
       "file record 1: its name \"hid\\x1b[2Kden\\x7f\" holds a control character"},
      {"version 4", {}, [](ArchiveImage& image) { image.bytes[0] = 0x40; }, "version 4"},
      {"header length short",
       {},
       [](ArchiveImage& image) { StoreU32(image.bytes.data() + 6, 9); },
       "shorter than the header"},
      {"header length past the end",
       {},
       [](ArchiveImage& image) { StoreU32(image.bytes.data() + 6, 0x7FFFFFF0); },
       "past the archive's end"},
      {"file count larger than its run",
       {},
       [](ArchiveImage& image) { StoreU32(image.bytes.data() + image.layout.fileTableOffset, 7); },
       "file table"},
      {"file count smaller than its run",
       {},
       [](ArchiveImage& image) { StoreU32(image.bytes.data() + image.layout.fileTableOffset, 5); },
       "file table"},
      {"password block of 2 bytes", [](ArchiveDescription& d) { d.password = "pw"; },
       [](ArchiveImage& image) { StoreU16(image.bytes.data() + image.layout.passwordOffset, 2); },
       "password block"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveDescription d = Sample();
    d.storeOnly = true;  // tables stored: their bytes can be patched in place
    const WriterTakesAnyName anyName;
    if (c.describe) c.describe(d);
    ArchiveImage image = BuildArchive(d);
    if (c.patch) c.patch(image);
    RefreshChecks(image);  // matching checks: the reader must find the fault itself
    try {
      ArchiveReader reader(image.bytes);
      reader.ReadNames();
      if (reader.hasPassword()) reader.TryPassword(*d.password);
      reader.ReadTables();
      FAIL() << "accepted";
    } catch (const ArchiveBroken& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// Stored tables hold their records as (181 * b) mod 256 of each byte.
void PatchStoredU16(ArchiveImage& image, uint32_t at, uint16_t value) {
  uint8_t plain[2];
  StoreU16(plain, value);
  for (int i = 0; i < 2; ++i) image.bytes[at + i] = static_cast<uint8_t>(181 * plain[i]);
}

TEST(Reader, RefusesBrokenFolderLinks) {
  // The table in tree order: docs, img, deep, src, empty.
  struct Case {
    const char* name;
    uint32_t record;
    uint32_t fieldOffset;  // 0 folderId, 6 nextSibling, 8 firstChild
    uint16_t value;
    const char* message;
  } cases[] = {
      {"a loop: img is its own first child", 1, 8, 1, "links to folder record 1 twice"},
      {"a sibling link past the table", 0, 6, 77, "links to record 77, past the folder table"},
      {"a file's folder the tree does not hold", 0, 0, 999, "names folder 1, which the folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveDescription d = Sample();
    d.storeOnly = true;
    ArchiveImage image = BuildArchive(d);
    const uint32_t record =
        image.layout.folderRun.offset + kChunkWordSize + c.record * kFolderRecordSize;
    PatchStoredU16(image, record + c.fieldOffset, c.value);
    RefreshChecks(image);
    ArchiveReader reader(image.bytes);
    reader.ReadNames();
    try {
      reader.ReadTables();
      FAIL() << "accepted";
    } catch (const ArchiveBroken& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(Reader, ReportsTheFirstBrokenChunkOfAFile) {
  for (bool key : {false, true}) {
    SCOPED_TRACE(key ? "key" : "plain");
    ArchiveDescription d = Sample();
    if (key) d.key = "k";
    ArchiveImage image = BuildArchive(d);
    // guide.txt (file 2) has three chunks; its second one no longer decodes.
    const RunLayout& run = image.layout.fileData[2];
    ASSERT_EQ(run.chunks.size(), 3u);
    const ChunkLayout& chunk = run.chunks[1];
    ASSERT_FALSE(chunk.stored);
    if (key) {
      // Ciphertext block changes garble that block and one byte of the next.
      image.bytes[run.offset + chunk.offset + 40] ^= 0xFF;
    } else {
      std::fill_n(image.bytes.begin() + run.offset + chunk.offset + 2, 16, 0xFF);
    }
    RefreshChecks(image);  // the decoder's own finding, behind a matching check
    ArchiveReader reader(image.bytes);
    if (key) {
      ASSERT_TRUE(reader.TryKey("k"));
    }
    reader.ReadNames();
    reader.ReadTables();
    EXPECT_EQ(DataOf(reader, 0), d.files[0].data);  // the others are intact
    EXPECT_EQ(DataOf(reader, 3), d.files[3].data);
    try {
      DataOf(reader, 2);
      FAIL() << "accepted";
    } catch (const ArchiveBroken& e) {
      EXPECT_NE(std::string(e.what()).find("guide.txt\": chunk 2"), std::string::npos) << e.what();
    }
  }
}

TEST(Reader, RefusesDataOutsideTheArchive) {
  for (DataForm form : {DataForm::kChunked, DataForm::kUnchunked}) {
    for (bool key : {false, true}) {
      SCOPED_TRACE(std::string(form == DataForm::kChunked ? "chunked" : "unchunked") +
                   (key ? ", key" : ""));
      ArchiveDescription d = Sample();
      d.dataForm = form;
      if (key) d.key = "k";
      ArchiveImage image = BuildArchive(d);
      image.bytes.resize(image.layout.fileData[5].offset + 100);  // main.c is cut short
      ArchiveReader reader(image.bytes);
      if (key) {
        ASSERT_TRUE(reader.TryKey("k"));
      }
      reader.ReadNames();
      reader.ReadTables();
      EXPECT_EQ(DataOf(reader, 4), d.files[4].data);
      EXPECT_THROW(DataOf(reader, 5), ArchiveBroken);
    }
  }
}

TEST(Reader, FindsNoArchiveInOtherFiles) {
  const Bytes cases[] = {{}, {'Q', 'X'}, Bytes(100, 0), Text(5000, 1)};
  for (const Bytes& file : cases) {
    EXPECT_THROW(ArchiveReader reader(file), ArchiveBroken) << file.size();
  }
  // A trailer that points at a header-like place that is not one, or past
  // the end.
  Bytes file = Text(64, 2);
  StoreU32(file.data() + 60, 1000);
  EXPECT_THROW(ArchiveReader reader(file), ArchiveBroken);
}

// Every prefix of an archive, and every single-byte change of its catalogue,
// is either read or refused with ArchiveBroken: nothing else escapes, and
// nothing is read outside the bytes (the sanitizer build checks that).
TEST(Reader, SurvivesEveryCutAndEveryByteChange) {
  for (bool key : {false, true}) {
    ArchiveDescription d;
    d.folders = {{"a"}, {"b", 0}};
    d.files = {{"x", 1, Text(300, 1)}, {"y", -1, Noise(40, 2)}, {"z", 0, {}}};
    d.password = "pw";
    if (key) d.key = "k";
    const ArchiveImage image = BuildArchive(d);
    auto attempt = [&](const Bytes& bytes) {
      try {
        ArchiveReader reader(bytes);
        if (reader.keyEncrypted() && !reader.TryKey("k")) return;
        reader.ReadNames();
        if (reader.hasPassword() && !reader.TryPassword("pw")) return;
        reader.ReadTables();
        for (size_t i = 0; i < reader.fileCount(); ++i) DataOf(reader, i);
      } catch (const ArchiveBroken&) {
      }
    };
    for (size_t cut = 0; cut < image.bytes.size(); ++cut) {
      attempt(Bytes(image.bytes.begin(), image.bytes.begin() + static_cast<ptrdiff_t>(cut)));
    }
    for (size_t at = 0; at < image.layout.dataStart; ++at) {
      for (uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x80}, uint8_t{0x7F}}) {
        Bytes changed = image.bytes;
        changed[at] = value;
        attempt(changed);
      }
    }
  }
}

}  // namespace
