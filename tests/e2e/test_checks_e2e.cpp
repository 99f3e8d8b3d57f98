// SPDX-License-Identifier: BSD-2-Clause
// The header extension on both stubs: a damaged catalogue is refused before
// any question is asked and before anything is created; a damaged file is
// not kept and ends the run, the files before it staying as extracted; a
// malformed extension is refused; unknown records are skipped; an archive
// without the extension is read as it always was; and the Linux stub gives
// each file its recorded mode less the umask.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "format/extension.h"
#include "format/format.h"
#include "support/process.h"
#include "support/stub_under_test.h"
#include "support/test_data.h"
#include "toolkit/writer.h"

namespace {

namespace fs = std::filesystem;
using qxtest::ProcessOptions;
using qxtest::ProcessResult;
using qxtest::StubUnderTest;
using Bytes = std::vector<uint8_t>;

using qxtest::B;

using qxtest::Noise;  // chunks of it are stored

// Text that compresses: its chunks are coded.
Bytes Text(size_t size) {
  static const std::string kWords = "alpha beta gamma delta epsilon zeta eta theta\n";
  Bytes out(size);
  // kWords holds 46 characters and 7 shares no factor with 46, so stepping by 7 visits each
  // character once per 46 bytes and then repeats; for example, i = 1 picks index 7, the 'e' of
  // "beta". The repeating pattern is what lets the chunks compress.
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(kWords[(i * 7) % kWords.size()]);
  return out;
}

// Typed on the stub's standard input, followed by a newline, by Run when a case sets keyed.
constexpr char kKey[] = "key";

// Three files; the second is the one the cases damage, so the first is
// extracted before it and the third never reached.
ArchiveDescription Three(DataForm form, bool keyed, Bytes second) {
  ArchiveDescription d;
  if (keyed) d.key = kKey;
  d.dataForm = form;
  d.writer = "checks test";
  d.files = {{"first.txt", -1, B("the first file\n")},
             {"second.bin", -1, std::move(second)},
             {"third.txt", -1, B("the third file\n")}};
  return d;
}

// Both payloads are 50000 bytes, so the offsets 12345, 30000 and 40000 used below all fall inside
// the second file's data.
const Bytes kNoise = Noise(50000, 1);
const Bytes kText = Text(50000);

// Changes the byte `at` of the archive.
void Flip(ArchiveImage& a, uint32_t at) {
  // XOR with a nonzero value always changes the byte, and applying it twice restores the byte.
  a.bytes[at] ^= 0x5A;
}

// The second file's data, `offset` bytes in.
uint32_t SecondData(const ArchiveImage& a, uint32_t offset) {
  // The layout's offset is counted from the start of the archive image, so the result can index
  // a.bytes directly.
  return a.layout.fileData[1].offset + offset;
}

// The records of the extension as written: tag and content, in order.
using Records = std::vector<std::pair<uint16_t, Bytes>>;

// Rebuilds the extension's records from the layout. The first three sizes follow from fixed sizes
// and the file count. The writer record's length is read from the four bytes just before its
// content, where Rewrite places each record's length field.
Records Current(const ArchiveImage& a) {
  const ExtensionLayout& e = a.layout.extension;
  const uint32_t files = static_cast<uint32_t>(a.layout.files.size());
  auto content = [&](uint32_t at, uint32_t size) {
    return Bytes(a.bytes.begin() + at, a.bytes.begin() + at + size);
  };
  Records records = {{kTagCatalogueCheck, content(e.catalogueCheck, kCatalogueCheckSize)},
                     {kTagDataChecks, content(e.dataChecks, files * kDataCheckSize)},
                     {kTagUnixModes, content(e.unixModes, files * kUnixModeSize)}};
  // A writer offset of zero means the archive has no writer record, so none is added.
  if (e.writer) records.push_back({kTagWriter, content(e.writer, LoadU32(&a.bytes[e.writer - 4]))});
  return records;
}

// Writes the extension anew with `records`, in the room the extension and
// the extra header bytes behind it take: the catalogue stays where it is.
void Rewrite(ArchiveImage& a, const Records& records) {
  const uint32_t start = a.layout.extension.offset;
  // The region runs from the extension's start to the end of the header. The catalogue begins
  // after it, so it does not move.
  const uint32_t end = a.layout.header.headerLength;
  Bytes body;
  for (const auto& [tag, content] : records) {
    uint8_t head[kExtensionRecordHeaderSize];
    StoreU16(head, tag);
    StoreU32(head + 2, static_cast<uint32_t>(content.size()));
    body.insert(body.end(), head, head + sizeof head);
    body.insert(body.end(), content.begin(), content.end());
  }
  // A failed ASSERT only returns from this void function. Run notices the added failure and drops
  // the case instead of running a half-written archive.
  ASSERT_LE(kExtensionHeaderSize + body.size(), end - start) << "no room for the records";
  StoreU32(&a.bytes[start], kExtensionMagic);
  StoreU32(&a.bytes[start + 4], static_cast<uint32_t>(body.size()));
  std::copy(body.begin(), body.end(), a.bytes.begin() + start + kExtensionHeaderSize);
  // Zeroes whatever is left of the region, so no bytes from the old, longer records remain behind
  // the new body.
  std::fill(a.bytes.begin() + start + kExtensionHeaderSize + body.size(), a.bytes.begin() + end, 0);
}

// A size field of the extension set to run one byte past the body.
void PastTheBody(ArchiveImage& a, uint32_t lengthAt, uint32_t contentAt) {
  const ExtensionLayout& e = a.layout.extension;
  // e.offset + e.size is the end of the body. If the body ends at 200 and the content starts at
  // 150, the length becomes 51, so the content would cover 150 to 200, one byte beyond the body.
  StoreU32(&a.bytes[lengthAt], e.offset + e.size - contentAt + 1);
}

// One extraction scenario, filled in by aggregate order: what, archive, left, exitCode, keyed,
// asksKey. Cases that omit the trailing fields expect exit code 3, send no key and expect no key
// prompt.
struct Case {
  const char* what;
  std::function<ArchiveImage()> archive;
  std::set<std::string> left;  // what the output folder holds afterwards
  int exitCode = 3;
  bool keyed = false;  // the key is typed when asked for
  // Checked both ways: a keyed case with asksKey false proves the run stopped before the prompt.
  bool asksKey = false;
};

class ChecksE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!stub_.available()) GTEST_SKIP() << "QX_STUB not set";
    out_ = stub_.folder() + "/out";
  }

  // Starts from an empty output folder on each call and runs the self-extractor from inside "out",
  // which is why the path climbs one level.
  ProcessResult Extract(const ArchiveImage& image, const std::string& input = "") {
    fs::remove_all(out_);
    EXPECT_TRUE(fs::create_directory(out_));
    file_ = stub_.WriteSelfExtractor("setup", image.bytes);
    ProcessOptions options;
    options.input = input;
    options.timeoutSeconds = 30;
    return stub_.Run("../" + file_, options, "out");
  }

  std::set<std::string> Left() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(out_)) names.insert(e.path().filename().string());
    return names;
  }

  void Run(const Case& c) {
    SCOPED_TRACE(c.what);
    // Failures counts the test's recorded failures, so a rise across the archive builder means one
    // of its EXPECT or ASSERT checks failed.
    const int failures = Failures();
    const ArchiveImage image = c.archive();
    if (Failures() != failures) return;  // the case could not be made
    const ProcessResult r = Extract(image, c.keyed ? std::string(kKey) + "\n" : "");
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_EQ(r.output.find("Please enter the key.") != std::string::npos, c.asksKey) << r.output;
    // Compared as a set of top-level names, so an extra file or folder fails the case as surely as
    // a missing one.
    EXPECT_EQ(Left(), c.left);
    // What was kept is whole.
    if (c.left.count("first.txt")) {
      EXPECT_EQ(qxtest::ReadFileBytes(out_ + "/first.txt"), B("the first file\n"));
    }
  }

  static int Failures() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
  }

  StubUnderTest stub_;
  std::string out_;
  std::string file_;
};

TEST_F(ChecksE2E, DamagedFileDataIsNeverKept) {
  const Case cases[] = {
      {"a byte changed in a stored file's data",
       [] {
         ArchiveImage a = BuildArchive(Three(DataForm::kUnchunked, false, kNoise));
         Flip(a, SecondData(a, 12345));
         return a;
       },
       {"first.txt"}},
      {"a byte changed in a stored chunk",
       [] {
         ArchiveImage a = BuildArchive(Three(DataForm::kChunked, false, kNoise));
         // Noise does not compress, so the chunk is expected to be stored. The flip lands 100
         // bytes past the chunk's leading word.
         EXPECT_TRUE(a.layout.fileData[1].chunks[0].stored);
         Flip(a, SecondData(a, kChunkWordSize + 100));
         return a;
       },
       {"first.txt"}},
      {"a byte changed in a coded chunk",
       [] {
         ArchiveImage a = BuildArchive(Three(DataForm::kChunked, false, kText));
         // The second chunk of compressible text is expected to be coded. The flip hits the middle
         // of its coded bytes, after its leading word.
         const ChunkLayout& chunk = a.layout.fileData[1].chunks[1];
         EXPECT_FALSE(chunk.stored);
         Flip(a, SecondData(a, chunk.offset + kChunkWordSize + chunk.length / 2));
         return a;
       },
       {"first.txt"}},
      {"a byte changed in a key-encrypted file's data",
       [] {
         ArchiveImage a = BuildArchive(Three(DataForm::kUnchunked, true, kNoise));
         Flip(a, SecondData(a, 40000));
         return a;
       },
       {"first.txt"},
       3,
       true,
       true},
      {"a byte changed in a key-encrypted run of chunks",
       [] {
         ArchiveImage a = BuildArchive(Three(DataForm::kChunked, true, kNoise));
         Flip(a, SecondData(a, 40000));
         return a;
       },
       {"first.txt"},
       3,
       true,
       true},
      {"the file's check itself changed",
       [] {
         ArchiveImage a = BuildArchive(Three(DataForm::kChunked, false, kText));
         // Skips the first file's check and changes byte 2 of the second file's check, leaving the
         // data itself intact.
         Flip(a, a.layout.extension.dataChecks + kDataCheckSize + 2);
         return a;
       },
       {"first.txt"}},
      {"the archive cut short inside the file's data",
       [] {
         ArchiveImage a = BuildArchive(Three(DataForm::kUnchunked, false, kNoise));
         // Truncates the image 30000 bytes into the second file's data, so the third file and the
         // rest of the second are missing.
         a.bytes.resize(SecondData(a, 30000));
         return a;
       },
       {"first.txt"}},
      {"without the extension, a changed byte passes as it always did",
       [] {
         ArchiveDescription d = Three(DataForm::kUnchunked, false, kNoise);
         // The writer is cleared together with the extension. The expected outcome is all three
         // files and exit code 0 despite the flipped byte.
         d.extension = false;
         d.writer.clear();
         ArchiveImage a = BuildArchive(d);
         Flip(a, SecondData(a, 12345));
         return a;
       },
       {"first.txt", "second.bin", "third.txt"},
       0},
  };
  for (const Case& c : cases) Run(c);
}

// A download broken in its catalogue: 3 before the key prompt, nothing made.
TEST_F(ChecksE2E, DamagedCatalogueIsRefusedBeforeAnythingIsAskedOrCreated) {
  auto stored = [](bool keyed) {
    ArchiveDescription d = Three(DataForm::kChunked, keyed, kText);
    d.storeOnly = true;  // a changed name byte still decodes
    // The folder tree gives the run something to create before any file. The intact case shows
    // "folder" appearing, so an empty folder in the damaged cases means nothing was made.
    d.createFolderTree = true;
    d.folders = {{"folder"}};
    return d;
  };
  const Case cases[] = {
      {"a byte of a name changed in a plain archive",
       [&] {
         ArchiveImage a = BuildArchive(stored(false));
         // In a plain archive the flip skips the run's leading word. The encrypted cases below
         // flip a few bytes in without that skip.
         Flip(a, a.layout.poolEntries[0].run.offset + kChunkWordSize + 2);
         return a;
       },
       {}},
      {"a byte of the file table changed in a plain archive",
       [&] {
         ArchiveImage a = BuildArchive(stored(false));
         Flip(a, a.layout.fileRun.offset + kChunkWordSize + 8);  // a write time
         return a;
       },
       {}},
      {"a byte of the encrypted names changed in a key-encrypted archive",
       [&] {
         ArchiveImage a = BuildArchive(stored(true));
         Flip(a, a.layout.poolEntries[0].run.offset + 5);
         return a;
       },
       {},
       3,
       true},
      {"a byte of the folder table changed in a key-encrypted archive",
       [&] {
         ArchiveImage a = BuildArchive(stored(true));
         Flip(a, a.layout.folderRun.offset + kChunkWordSize + 1);
         return a;
       },
       {},
       3,
       true},
      {"the archive cut short inside the catalogue",
       [&] {
         ArchiveImage a = BuildArchive(stored(true));
         // The image ends three bytes past the start of the file table, inside the catalogue.
         a.bytes.resize(a.layout.fileTableOffset + 3);
         return a;
       },
       {},
       3,
       true},
      {"an intact key-encrypted archive, for comparison",
       [&] { return BuildArchive(stored(true)); },
       {"first.txt", "second.bin", "third.txt", "folder"},
       0,
       true,
       true},
  };
  for (const Case& c : cases) Run(c);
}

TEST_F(ChecksE2E, MalformedExtensionsAreRefusedAndUnknownRecordsSkipped) {
  auto keyed = [] {
    ArchiveDescription d = Three(DataForm::kChunked, true, kText);
    // The extra header bytes give Rewrite space for records that are longer or more numerous than
    // the originals.
    d.extraHeaderBytes = 32;  // room to write the records anew
    return d;
  };
  const Case cases[] = {
      {"bodyLength one byte beyond the header region",
       [&] {
         ArchiveImage a = BuildArchive(keyed());
         const ExtensionLayout& e = a.layout.extension;
         // headerLength - e.offset - 8 is the largest body that fits between the extension's first
         // eight bytes and the end of the header; adding 1 pushes it one byte past.
         StoreU32(&a.bytes[e.offset + 4], a.layout.header.headerLength - e.offset - 8 + 1);
         return a;
       },
       {},
       3,
       true},
      {"tag 1's length running past the body",
       [&] {
         ArchiveImage a = BuildArchive(keyed());
         // Each record's length field sits four bytes before its content, so catalogueCheck - 4 is
         // tag 1's length.
         PastTheBody(a, a.layout.extension.catalogueCheck - 4, a.layout.extension.catalogueCheck);
         return a;
       },
       {},
       3,
       true},
      {"tag 2's length running past the body",
       [&] {
         ArchiveImage a = BuildArchive(keyed());
         PastTheBody(a, a.layout.extension.dataChecks - 4, a.layout.extension.dataChecks);
         return a;
       },
       {},
       3,
       true},
      {"tag 3's length running past the body",
       [&] {
         ArchiveImage a = BuildArchive(keyed());
         PastTheBody(a, a.layout.extension.unixModes - 4, a.layout.extension.unixModes);
         return a;
       },
       {},
       3,
       true},
      {"tag 4's length running past the body",
       [&] {
         ArchiveImage a = BuildArchive(keyed());
         PastTheBody(a, a.layout.extension.writer - 4, a.layout.extension.writer);
         return a;
       },
       {},
       3,
       true},
      {"catalogueLength one byte more than the catalogue",
       [&] {
         ArchiveImage a = BuildArchive(keyed());
         const uint32_t at = a.layout.extension.catalogueCheck;
         // Per the case name, the first four bytes of tag 1's content hold the catalogue length;
         // adding 1 makes it overstate the catalogue by one byte.
         StoreU32(&a.bytes[at], LoadU32(&a.bytes[at]) + 1);
         return a;
       },
       {},
       3,
       true},
      {"catalogueLength beyond the end of the file",
       [&] {
         ArchiveImage a = BuildArchive(keyed());
         // A length far beyond the size of any archive built here.
         StoreU32(&a.bytes[a.layout.extension.catalogueCheck], 0x7FFFFFF0);
         return a;
       },
       {},
       3,
       true},
      {"tag 1 of 9 bytes",
       [&] {
         ArchiveImage a = BuildArchive(keyed());
         Records r = Current(a);
         // Lengthens tag 1's content by one byte, the case's 9 bytes.
         r[0].second.push_back(0);
         Rewrite(a, r);
         return a;
       },
       {},
       3,
       true},
      {"a known tag twice",
       [&] {
         ArchiveImage a = BuildArchive(keyed());
         Records r = Current(a);
         // r[2] is the Unix-modes record, so tag 3 appears twice and the second copy comes last.
         r.push_back(r[2]);
         Rewrite(a, r);
         return a;
       },
       {},
       3,
       true},
      {"tag 2 one check short: refused once the file table is read",
       [&] {
         ArchiveImage a = BuildArchive(keyed());
         Records r = Current(a);
         // With one check missing, the mismatch can only show once the file count is known. That
         // is why this case still expects the key prompt.
         r[1].second.resize(r[1].second.size() - kDataCheckSize);
         Rewrite(a, r);
         return a;
       },
       {},
       3,
       true,
       true},
      {"tag 3 one mode too many",
       [&] {
         ArchiveImage a = BuildArchive(keyed());
         Records r = Current(a);
         r[2].second.resize(r[2].second.size() + kUnixModeSize);
         Rewrite(a, r);
         return a;
       },
       {},
       3,
       true,
       true},
      {"records of unknown tags, before and after the known ones, are skipped",
       [&] {
         ArchiveImage a = BuildArchive(keyed());
         Records r = Current(a);
         // An unknown tag goes between tags 1 and 2, and an empty record of tag 0 and a tag 5
         // record go at the end.
         r.insert(r.begin() + 1, {0x7777, B("later")});
         r.push_back({0, {}});
         r.push_back({5, B("x")});
         Rewrite(a, r);
         return a;
       },
       {"first.txt", "second.bin", "third.txt"},
       0,
       true,
       true},
      {"no magic: the header bytes are no extension, and nothing is checked",
       [&] {
         ArchiveImage a = BuildArchive(Three(DataForm::kUnchunked, false, kNoise));
         // Overwriting the first byte of the magic makes the region not an extension at all, so
         // the data flip below is expected to pass unnoticed.
         a.bytes[a.layout.extension.offset] = 'q';
         Flip(a, SecondData(a, 100));  // unchecked now
         return a;
       },
       {"first.txt", "second.bin", "third.txt"},
       0},
  };
  for (const Case& c : cases) Run(c);
}

// The existing copy of a damaged file stays as it was: the file is written
// under a temporary name and takes its real name only when whole.
TEST_F(ChecksE2E, ExistingFileOfADamagedFileIsUntouched) {
  ArchiveDescription d = Three(DataForm::kUnchunked, false, kNoise);
  // Every file gets this write time, far later than the 1000000000 given to the existing copy
  // below.
  for (FileEntry& f : d.files) f.writeTime = 1600000000;
  ArchiveImage a = BuildArchive(d);
  Flip(a, SecondData(a, 12345));
  fs::remove_all(out_);
  ASSERT_TRUE(fs::create_directory(out_));
  qxtest::WriteFileBytes(out_ + "/second.bin", B("the copy already there"));
  // Older than the archive's copy (2020), so that the stub asks and overwrites.
  const struct timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimes((out_ + "/second.bin").c_str(), old), 0);
  file_ = stub_.WriteSelfExtractor("setup", a.bytes);
  ProcessOptions options;
  options.input = "A\n";  // overwrite
  const ProcessResult r = stub_.Run("../" + file_, options, "out");
  EXPECT_EQ(r.exitCode, 3) << r.output;
  EXPECT_EQ(qxtest::ReadFileBytes(out_ + "/second.bin"), B("the copy already there"));
  // The third file is never reached, and second.bin here is the copy that was already in place, as
  // compared above.
  EXPECT_EQ(Left(), (std::set<std::string>{"first.txt", "second.bin"}));
}

// Modes come back less the umask, never with set-id or sticky bits; the
// read-only attribute still takes the write bits away. The Windows stub
// extracts the same archive and has no modes to give.
TEST_F(ChecksE2E, LinuxStubGivesTheRecordedModesLessTheUmask) {
  ArchiveDescription d;
  struct File {
    const char* name;
    uint16_t mode;
    bool readOnly;
  };
  // setuid and sticky carry bits above 0777; the expected mode drops them, and the comparison
  // keeps bits up to 07777, so leftover bits would fail.
  const File files[] = {{"tool", 0755, false},    {"private", 0640, false},
                        {"locked", 0444, true},   {"read-only-attribute", 0664, true},
                        {"setuid", 04755, false}, {"sticky", 01777, false}};
  for (const File& f : files) {
    d.files.push_back({f.name, -1, B(f.name)});
    d.files.back().mode = f.mode;
    if (f.readOnly) d.files.back().attributes |= kAttributeReadOnly;
  }
  const ArchiveImage image = BuildArchive(d);
  // With umask 027, tool 0755 gives 0750 and sticky 01777 gives 0750. With 022,
  // read-only-attribute 0664 gives 0644, then 0444 once the write bits are removed.
  for (const mode_t mask : {mode_t{022}, mode_t{027}}) {
    SCOPED_TRACE(::testing::Message() << "umask 0" << std::oct << mask);
    // The child process inherits the test's umask, so it is set around the run and restored
    // immediately after.
    const mode_t saved = umask(mask);
    const ProcessResult r = Extract(image);
    umask(saved);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The Windows stub must still extract with exit code 0, but its files have no modes to
    // compare.
    if (stub_.windows()) continue;
    for (const File& f : files) {
      struct stat st;
      ASSERT_EQ(stat((out_ + "/" + f.name).c_str(), &st), 0) << f.name;
      mode_t expected = f.mode & 0777 & ~mask;
      if (f.readOnly) expected &= ~mode_t{0222};
      EXPECT_EQ(st.st_mode & 07777, expected) << f.name;
    }
  }
}

}  // namespace
