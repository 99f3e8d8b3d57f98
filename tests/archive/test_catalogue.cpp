// SPDX-License-Identifier: BSD-2-Clause
// The stub's catalogue loader, fed archives made by the writer: round trips,
// the key and password prompts, the small and empty sections, and broken
// archives (every one of which must end in the broken-archive code without
// a byte read or written outside its buffer).
#include <stdint.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/archive_test_util.h"
#include "archive/catalogue.h"
#include "cipher/cipher.h"
#include "codec/fldc4.h"
#include "format/format.h"
#include "support/codec_model.h"
#include "support/hostile_archives.h"
#include "toolkit/chunk_encoder.h"
#include "toolkit/writer.h"

namespace {

// The base format alone: cases that cut or splice the catalogue test what
// the loader does with it, which the catalogue check of the header
// extension would refuse before.
ArchiveDescription BaseFormat(ArchiveDescription d) {
  d.extension = false;
  return d;
}

// What a user types for the archive's key and password, each right at once.
std::string RightAnswers(const ArchiveDescription& d) {
  std::string input;
  if (d.key) input += *d.key + "\n";
  if (d.password) input += *d.password + "\n";
  return input;
}

// ---- round trip -----------------------------------------------------------------

class Random {
 public:
  explicit Random(uint32_t seed) : rng_(seed) {}
  uint32_t Below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }
  bool OneIn(uint32_t n) { return Below(n) == 0; }
  uint32_t Word() { return static_cast<uint32_t>(rng_()); }

  std::string Text(const std::string& alphabet, size_t length) {
    std::string s;
    for (size_t i = 0; i < length; ++i)
      s += alphabet[Below(static_cast<uint32_t>(alphabet.size()))];
    return s;
  }

  // Names of letters, digits, punctuation and bytes of a double-byte or
  // accented code page (under POSIX rules: bytes as they are, none of them
  // a C1 control); a few repeat.
  std::string Name() {
    static const std::vector<std::string> kCommon = {"src", "docs", "README", "a"};
    if (OneIn(6)) return kCommon[Below(static_cast<uint32_t>(kCommon.size()))];
    return Text("abcdefghijklmnopqrstuvwxyz", 1) +
           Text("abcXYZ0123456789_-. ~\xA1\xA4\xE9\xFE", Below(30));
  }

 private:
  std::mt19937 rng_;
};

ArchiveDescription RandomDescription(uint32_t seed) {
  Random r(seed);
  ArchiveDescription d;
  d.nameRules = kPosixNames;
  const std::string letters = "abcdefghijklmnopqrstuvwxyz0123456789";
  if (!r.OneIn(3)) d.key = r.Text(letters, 1 + r.Below(16));
  if (r.OneIn(2)) d.password = r.Text(letters + " !#$%&()*+,-./:;<=>?@[]^_{|}~", r.Below(65));
  d.createFolderTree = r.OneIn(2);
  d.extraHeaderBytes = r.OneIn(2) ? 0 : r.Below(40);
  const uint32_t chunkSizes[] = {1, 7, 40, 333, 32768};
  d.chunkSize = chunkSizes[r.Below(5)];
  const uint32_t limits[] = {31, 64, 300, 65535};  // names have up to 30 bytes
  d.poolEntryLimit = limits[r.Below(4)];
  d.storeOnly = r.OneIn(3);
  d.dataForm = r.OneIn(2) ? DataForm::kChunked : DataForm::kUnchunked;

  const uint32_t folders = r.OneIn(5) ? 0 : r.Below(60);
  for (uint32_t i = 0; i < folders; ++i) {
    FolderEntry f;
    f.name = r.Name();
    f.parent = (i == 0 || r.OneIn(4)) ? -1 : static_cast<int>(r.Below(i));
    if (r.OneIn(8)) f.folderId = static_cast<uint16_t>(1000 + i);
    d.folders.push_back(f);
  }
  const uint32_t files = r.OneIn(5) ? 0 : r.Below(80);
  for (uint32_t i = 0; i < files; ++i) {
    FileEntry f;
    f.name = r.Name();
    f.folder = (folders == 0 || r.OneIn(4)) ? -1 : static_cast<int>(r.Below(folders));
    f.data.resize(r.OneIn(3) ? 0 : r.Below(3000), static_cast<uint8_t>(i));
    f.attributes = static_cast<uint16_t>(r.Word());
    f.writeTime = r.Word();
    f.accessTime = r.OneIn(3) ? kTimeAbsent : r.Word();
    f.createTime = r.OneIn(3) ? kTimeAbsent : r.Word();
    if (r.OneIn(6)) {
      f.method = r.Word();
    } else if (r.OneIn(4)) {
      f.form = r.OneIn(2) ? DataForm::kChunked : DataForm::kUnchunked;
    }
    f.reserved = r.OneIn(2) ? 0 : r.Word();
    d.files.push_back(f);
  }
  return d;
}

std::string Resolved(uint32_t ref) {
  const char* text = ResolveName(ref);
  return text ? text : "<unresolved>";
}

// The loaded folder tree and file table say what the description says.
void ExpectLoadedCatalogue(const ArchiveDescription& d, const ArchiveImage& image) {
  const ArchiveLayout& l = image.layout;
  EXPECT_EQ(PoolCount(), l.poolEntries.size());

  const uint32_t n = static_cast<uint32_t>(d.folders.size());
  ASSERT_EQ(FolderCount(), n);
  std::vector<uint16_t> ids(n);
  std::vector<std::vector<uint16_t>> expectedChildren(n);
  std::vector<uint16_t> expectedTop;
  for (uint32_t i = 0; i < n; ++i) {
    const FolderEntry& f = d.folders[i];
    ids[i] = f.folderId.value_or(static_cast<uint16_t>(i + 1));
    const uint16_t t = l.folderTableIndex[i];
    ASSERT_LT(t, n);
    EXPECT_EQ(Resolved(FolderAt(t).name), f.name) << "folder " << i;
    EXPECT_EQ(FolderAt(t).folderId, ids[i]) << "folder " << i;
    (f.parent < 0 ? expectedTop : expectedChildren[l.folderTableIndex[f.parent]]).push_back(t);
  }
  // Walk the links from record 0: every record once, siblings in order.
  std::vector<std::vector<uint16_t>> children(n);
  std::vector<uint16_t> top;
  std::vector<int> seen(n, 0);
  std::vector<std::pair<uint16_t, std::vector<uint16_t>*>> work;
  if (n > 0) work.push_back({0, &top});
  while (!work.empty()) {
    auto [start, chain] = work.back();
    work.pop_back();
    for (uint32_t i = start;;) {
      ASSERT_LT(i, n);
      ASSERT_EQ(seen[i]++, 0) << "record " << i << " reached twice";
      chain->push_back(static_cast<uint16_t>(i));
      if (FolderAt(i).firstChild != 0) work.push_back({FolderAt(i).firstChild, &children[i]});
      i = FolderAt(i).nextSibling;
      if (i == 0) break;
    }
  }
  EXPECT_EQ(top, expectedTop);
  EXPECT_EQ(children, expectedChildren);

  ASSERT_EQ(FileCount(), d.files.size());
  for (uint32_t i = 0; i < d.files.size(); ++i) {
    SCOPED_TRACE("file " + std::to_string(i));
    const FileEntry& f = d.files[i];
    const FileRecord r = FileAt(i);
    EXPECT_EQ(Resolved(r.name), f.name);
    EXPECT_EQ(r.folderId, f.folder < 0 ? 0 : ids[f.folder]);
    EXPECT_EQ(r.attributes, f.attributes);
    EXPECT_EQ(r.writeTime, f.writeTime);
    EXPECT_EQ(r.accessTime, f.accessTime);
    EXPECT_EQ(r.createTime, f.createTime);
    EXPECT_EQ(r.originalSize, f.data.size());
    EXPECT_EQ(r.packedSize == 0, f.data.empty());
    EXPECT_EQ(r.reserved, f.reserved);
    if (f.method) {
      EXPECT_EQ(r.method, *f.method);
    }
    EXPECT_EQ(RecordBytes(r), RecordBytes(l.files[i]));
  }
}

class CatalogueTest : public LoaderTest {};

TEST_F(CatalogueTest, RandomArchivesRoundTrip) {
  int keyedWithSeveralEntries = 0;
  int plainWithSeveralEntries = 0;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const ArchiveDescription d = RandomDescription(seed);
    const ArchiveImage image = BuildArchive(d);
    ASSERT_EQ(Load(image, RightAnswers(d)), kResultOk) << output_;
    ExpectLoadedCatalogue(d, image);
    if (image.layout.poolEntries.size() > 1) {
      ++(d.key ? keyedWithSeveralEntries : plainWithSeveralEntries);
    }
  }
  EXPECT_GT(keyedWithSeveralEntries, 0);
  EXPECT_GT(plainWithSeveralEntries, 0);
}

// The largest entry a keyed archive can hold: a framed size of 65535 whose
// ciphertext fills the stub's 65536-byte buffer.
TEST_F(CatalogueTest, FullSizeEncryptedEntry) {
  ArchiveDescription d;
  d.key = "k";
  d.storeOnly = true;
  d.files = {{std::string(65530, 'n')}, {"after"}};
  const ArchiveImage image = BuildArchive(d);
  ASSERT_EQ(image.layout.poolEntries.size(), 2u);
  ASSERT_EQ(image.layout.poolEntries[0].run.framedSize, 65535u);
  ASSERT_EQ(Load(image, "k\n"), kResultOk);
  ExpectLoadedCatalogue(d, image);
}

TEST_F(CatalogueTest, EmptySections) {
  struct Case {
    const char* what;
    ArchiveDescription d;
    uint32_t pool, folders, files;
  };
  ArchiveDescription nothing;
  ArchiveDescription filesOnly;
  filesOnly.files = {{"a"}, {"b", -1, Bytes(10, 1)}};
  ArchiveDescription foldersOnly;
  foldersOnly.folders = {{"x"}, {"y", 0}};
  ArchiveDescription keyedNothing;
  keyedNothing.key = "k";
  keyedNothing.password = "p";
  const Case cases[] = {
      {"no names at all", nothing, 0, 0, 0},
      {"no names, key and password", keyedNothing, 0, 0, 0},
      {"no folders", filesOnly, 1, 0, 2},
      {"no files (fileCount and framedTotal 0)", foldersOnly, 1, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ArchiveImage image = BuildArchive(c.d);
    ASSERT_EQ(Load(image, RightAnswers(c.d)), kResultOk);
    EXPECT_EQ(PoolCount(), c.pool);
    EXPECT_EQ(FolderCount(), c.folders);
    EXPECT_EQ(FileCount(), c.files);
    ExpectLoadedCatalogue(c.d, image);
  }
  // Without folders no spareWord follows the count: fileCount comes next.
  const ArchiveImage image = BuildArchive(filesOnly);
  EXPECT_EQ(image.layout.fileTableOffset, image.layout.folderTableOffset + 2);
}

// An entry that decodes to nothing, appended to the pool: no chunks are read
// for it, but in a keyed archive its ciphertext is read and passed over.
TEST_F(CatalogueTest, EntryOfDecodedSizeZero) {
  struct Case {
    const char* what;
    bool keyed;
    uint16_t framedSize;
    uint32_t cipherBytes;
  };
  const Case cases[] = {
      {"plain, framedSize 0", false, 0, 0},
      {"plain, framedSize 5 is not looked at", false, 5, 0},
      {"keyed, framedSize 0", true, 0, 0},
      {"keyed, framedSize 17: 32 bytes skipped", true, 17, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveDescription d;
    d.extension = false;  // the pool grows by an entry
    if (c.keyed) d.key = "key";
    d.poolEntryLimit = 12;
    d.folders = {{"folder-one"}, {"folder-two", 0}};
    d.files = {{"file", 1}};
    ArchiveImage image = BuildArchive(d);
    const uint32_t entries = static_cast<uint32_t>(image.layout.poolEntries.size());
    Bytes entry(4 + c.cipherBytes, 0xC3);
    PutU16(entry, 0, 0);
    PutU16(entry, 2, c.framedSize);
    const uint32_t poolEnd = image.layout.folderTableOffset;
    Splice(image.bytes, poolEnd, poolEnd, entry);
    PutU16(image.bytes, image.layout.poolOffset, static_cast<uint16_t>(entries + 1));
    ASSERT_EQ(Load(image, RightAnswers(d)), kResultOk);
    EXPECT_EQ(PoolCount(), entries + 1);
    EXPECT_EQ(ResolveName(MakeNameRef(entries, 0)), nullptr);
    ArchiveLayout& l = image.layout;
    l.poolEntries.push_back(PoolEntryLayout{poolEnd, 0, {}});
    ExpectLoadedCatalogue(d, image);
  }
}

// The file table ends when the framed bytes read reach framedTotal: with a
// framedTotal below the first chunk's size only that chunk is read. It must
// hold the whole table: a table cut short would leave records of zeros,
// which name the pool's first text and would be extracted as empty files.
TEST_F(CatalogueTest, FramedTotalStopsAfterFirstChunk) {
  ArchiveDescription d;
  d.files = {{"one", -1, Bytes(5, 1)}, {"two", -1, Bytes(6, 2)}, {"three", -1, Bytes(7, 3)}};
  for (uint32_t chunkSize : {3 * kFileRecordSize, kFileRecordSize}) {
    d.chunkSize = chunkSize;  // one chunk for the table, or one per record
    for (uint32_t framedTotal : {1u, 2u}) {
      SCOPED_TRACE(::testing::Message()
                   << "chunk size " << chunkSize << ", framedTotal " << framedTotal);
      ArchiveImage image = BuildArchive(d);
      ASSERT_LE(framedTotal, kChunkWordSize + image.layout.fileRun.chunks[0].length);
      PutU32(image.bytes, image.layout.fileTableOffset + 4, framedTotal);
      RefreshChecks(image);
      if (image.layout.fileRun.chunks.size() == 1) {
        ASSERT_EQ(Load(image), kResultOk);
        ASSERT_EQ(FileCount(), 3u);
        for (uint32_t i = 0; i < 3; ++i) {
          EXPECT_EQ(RecordBytes(FileAt(i)), RecordBytes(image.layout.files[i]));
        }
      } else {
        ASSERT_EQ(image.layout.fileRun.chunks.size(), 3u);
        EXPECT_EQ(Load(image), kResultArchiveBroken);
      }
    }
  }
}

// ---- key and password ------------------------------------------------------------

ArchiveDescription Locked() {
  ArchiveDescription d;
  d.key = "right-key";
  d.password = "right password";
  d.poolEntryLimit = 16;
  d.folders = {{"alpha"}, {"beta", 0}};
  d.files = {{"gamma.txt", 1, Bytes(100, 7)}, {"delta", -1}};
  return d;
}

TEST_F(CatalogueTest, RightKeyAndPasswordOnAnyAttempt) {
  const ArchiveDescription d = Locked();
  const ArchiveImage image = BuildArchive(d);
  for (int keyAttempt = 1; keyAttempt <= 3; ++keyAttempt) {
    for (int passwordAttempt = 1; passwordAttempt <= 3; ++passwordAttempt) {
      SCOPED_TRACE(::testing::Message()
                   << "key on " << keyAttempt << ", password on " << passwordAttempt);
      std::string input;
      for (int i = 1; i < keyAttempt; ++i) input += "wrong-key\n";
      input += *d.key + "\n";
      // Wrong ones: the key, then the password with one character more.
      const std::string wrong[] = {*d.key, *d.password + "!"};
      for (int i = 1; i < passwordAttempt; ++i) input += wrong[i - 1] + "\n";
      input += *d.password + "\n";
      ASSERT_EQ(Load(image, input), kResultOk) << output_;
      EXPECT_EQ(CountOf(output_, "Please enter the key.>"), static_cast<size_t>(keyAttempt));
      EXPECT_EQ(CountOf(output_, kKeyWrongLine), static_cast<size_t>(keyAttempt - 1));
      EXPECT_EQ(CountOf(output_, "Please enter the password.>"),
                static_cast<size_t>(passwordAttempt));
      EXPECT_EQ(CountOf(output_, kPasswordWrongLine), static_cast<size_t>(passwordAttempt - 1));
      ExpectLoadedCatalogue(d, image);
    }
  }
}

TEST_F(CatalogueTest, EmptyPasswordAndLongestKeyAndPassword) {
  for (const auto& [key, password] :
       {std::pair<std::string, std::string>{"k", ""}, {"0123456789abcdef", std::string(64, 'p')}}) {
    ArchiveDescription d = Locked();
    d.key = key;
    d.password = password;
    const ArchiveImage image = BuildArchive(d);
    ASSERT_EQ(Load(image, key + "\nnot it\n" + password + "\n"), kResultOk) << output_;
    EXPECT_EQ(CountOf(output_, kPasswordWrongLine), 1u);
    ExpectLoadedCatalogue(d, image);
  }
}

// Three wrong keys: 4, and the name pool is not read (reading it would fail:
// the archive ends right behind the header region).
TEST_F(CatalogueTest, ThreeWrongKeys) {
  ArchiveImage image = BuildArchive(BaseFormat(Locked()));
  image.bytes.resize(image.layout.header.headerLength);
  const std::string inputs[] = {"a\nb\nc\nright-key\n", "", "\n\n\n"};
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    EXPECT_EQ(Load(image, input), kResultKeyWrong);
    EXPECT_EQ(CountOf(output_, kKeyWrongLine), 3u);
    EXPECT_EQ(PoolCount(), 0u);
  }
}

// Three wrong passwords: 1, and neither table is read (the archive ends
// right behind the password block).
TEST_F(CatalogueTest, ThreeWrongPasswords) {
  ArchiveImage image = BuildArchive(BaseFormat(Locked()));
  image.bytes.resize(image.layout.folderTableOffset);
  EXPECT_EQ(Load(image, "right-key\nRight password\nright passwor\n\nright password\n"),
            kResultPasswordWrong);
  EXPECT_EQ(CountOf(output_, kPasswordWrongLine), 3u);
  EXPECT_GT(PoolCount(), 0u);
  EXPECT_EQ(FolderCount(), 0u);
  EXPECT_EQ(FileCount(), 0u);
}

// A password block whose chunk does not decode fails with the system-error
// code, unlike every other chunk.
TEST_F(CatalogueTest, PasswordChunkThatDoesNotDecode) {
  const Bytes coded = {0x42};  // ends inside its second symbol
  {
    uint8_t scratch[kChunkMaxSize];
    uint16_t out;
    ASSERT_NE(DecodeBlock(NewCodecModel().get(), coded.data(), scratch, 1, &out, 0), 0);
  }
  ArchiveImage image = BuildArchive(BaseFormat(Locked()));
  const Bytes block = {3, 0, 0x00, 0x01, 0x42};  // blockLength 3, coded chunk of 1 byte
  Splice(image.bytes, image.layout.passwordOffset, image.layout.folderTableOffset, block);
  EXPECT_EQ(Load(image, "right-key\nright password\n"), kResultSystemError);
}

// ---- broken archives -----------------------------------------------------------------

// The table of broken catalogues is the one the end-to-end suite and the
// comparison with the tools' reader run too; here the loader alone meets
// each, with the right key and password typed.
TEST_F(CatalogueTest, BrokenArchives) {
  for (const qxtest::HostileArchive& row : qxtest::HostileCatalogues()) {
    SCOPED_TRACE(row.what);
    const ArchiveImage image = row.archive();
    if (::testing::Test::HasFailure()) return;
    EXPECT_EQ(Load(image, row.input), row.loaderCode.value_or(row.exitCode)) << output_;
  }
}

// An archive that ends early anywhere in its catalogue (inside a count, a
// chunk word, a chunk, a ciphertext) is broken. The trailer's 4 bytes follow
// the cut and stand in for the first missing bytes: the last 4 cuts could
// read a whole catalogue and are left out, and a password block they
// complete holds a wrong password, which is asked for before the rest is read.
TEST_F(CatalogueTest, EndsEarlyAnywhereInTheCatalogue) {
  for (bool keyed : {false, true}) {
    const ArchiveDescription d = qxtest::CatalogueSample(keyed);
    const ArchiveImage full = BuildArchive(d);
    ASSERT_EQ(Load(full, RightAnswers(d)), kResultOk);
    const uint32_t passwordEnd = full.layout.folderTableOffset;
    for (uint32_t cut = full.layout.poolOffset; cut + kTrailerSize < full.layout.catalogueEnd;
         ++cut) {
      SCOPED_TRACE(::testing::Message() << (keyed ? "keyed" : "plain") << ", cut at " << cut);
      ArchiveImage image = full;
      image.bytes.resize(cut);
      const ResultCode code = Load(image, RightAnswers(d));
      if (cut < passwordEnd && cut + kTrailerSize >= passwordEnd) {
        EXPECT_TRUE(code == kResultArchiveBroken || code == kResultPasswordWrong) << code;
      } else {
        ASSERT_EQ(code, kResultArchiveBroken) << output_;
      }
    }
  }
}

}  // namespace
