// SPDX-License-Identifier: BSD-2-Clause
// Reference archives: small files checked in under tests/reference, each
// with the listing the tools' reader must give of it (<name>.listing). They
// hold a writer and the readers to one format from outside: a writer and a
// reader that drift together still fail here.
//
//   - the stub's loader and extraction (in process) extract each of them and
//     the files come out as the listing says: sizes, contents, times, modes;
//   - the tools' reader lists each of them exactly as its .listing says;
//   - the writer, with the options pinned below and fixed times, writes each
//     of them byte for byte;
//   - the complete example of docs/format.md is example.qx, byte for byte,
//     and the bytes the document quotes of its variants are theirs.
//
// The fixtures are NEVER regenerated, least of all to make a test pass: a
// change that alters them changes the format, which stored archives and
// other readers rely on. A new writer option whose default changes the bytes
// (a new record of the header extension, another key derivation) is set in
// Pinned() to what reproduces them; the fixtures stay as they are.
#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "archive/catalogue.h"
#include "archive/header.h"
#include "extract/extract.h"
#include "format/format.h"
#include "format/signed_file.h"
#include "platform/platform.h"
#include "support/reference_archives.h"
#include "support/std_redirect.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "toolkit/reader.h"
#include "toolkit/writer.h"
#include "toolkit/writing/sink.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using qxtest::B;

constexpr uint32_t kWritten = 1700000000;  // 2023-11-14 22:13:20 UTC

// Every option of the writer that decides the bytes, set to what made the
// fixtures, so that a changed default does not change what is written here.
ArchiveDescription Pinned() {
  ArchiveDescription d;
  d.extension = false;
  d.unixModes = true;
  d.writer = "";
  d.extraHeaderBytes = 0;
  d.chunkSize = 32768;
  d.storeOnly = false;
  d.poolEntryLimit = 65535;
  d.nameRules = kWindowsNames;
  d.dataForm = DataForm::kChunked;
  d.createFolderTree = false;
  d.threads = 1;
  return d;
}

FileEntry File(const char* name, int folder, const Bytes& data, uint16_t mode = 0644) {
  FileEntry f{name, folder, data};
  f.writeTime = kWritten;
  f.mode = mode;
  return f;
}

Bytes Repeated(const std::string& text, size_t times) {
  std::string all;
  for (size_t i = 0; i < times; ++i) all += text;
  return B(all);
}

// The complete example of docs/format.md: one folder, one file, stored.
ArchiveDescription Example() {
  ArchiveDescription d = Pinned();
  d.storeOnly = true;
  d.folders = {{"docs"}};
  d.files = {File("a.txt", 0, B("Hi!\n"))};
  return d;
}

ArchiveDescription ExampleWithExtension() {
  ArchiveDescription d = Example();
  d.extension = true;
  d.writer = "qxpack 0.1.0";
  return d;
}

ArchiveDescription ExampleWithKey() {
  ArchiveDescription d = Example();
  d.key = "secret";
  return d;
}

// Coded chunks, with the extension: a tree with an empty folder created
// ahead, an empty file, unchunked data, a read-only file, three distinct
// times, modes.
ArchiveDescription Coded() {
  ArchiveDescription d = Pinned();
  d.extension = true;
  d.writer = "qxpack 0.1.0";
  d.createFolderTree = true;
  d.folders = {{"src"}, {"lib", 0}, {"empty"}};
  FileEntry readme = File(
      "README", -1, Repeated("qx reads what qx writes, and so does every other reader.\n", 40));
  readme.accessTime = kWritten + 60;
  readme.createTime = kWritten - 3600;
  Bytes ramp(256);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(i);
  FileEntry notes = File("notes.txt", -1, B("kept as it is\n"), 0444);
  notes.form = DataForm::kUnchunked;
  notes.attributes = kAttributeArchive | kAttributeReadOnly;
  d.files = {readme,
             File("main.c", 0, Repeated("int main(void) { return 0; }\n", 12)),
             File("ramp.bin", 1, ramp),
             File("empty.txt", 1, {}),
             notes,
             File("run.sh", -1, B("#!/bin/sh\necho qx\n"), 0755)};
  return d;
}

// A key of the longest length that counts (16 characters) and a password;
// a file of two chunks, and unchunked data whose fill is dropped.
ArchiveDescription KeyAndPassword() {
  ArchiveDescription d = Pinned();
  d.extension = true;
  d.writer = "qxpack 0.1.0";
  d.key = "0123456789abcdef";
  d.password = "open sesame";
  d.folders = {{"private"}};
  FileEntry note = File("key.txt", -1, B("kept as it is, but encrypted\n"));
  note.form = DataForm::kUnchunked;
  d.files = {File("letter.txt", 0, Repeated("Dear reader, this text is sealed.\n", 1300)), note};
  return d;
}

ArchiveDescription SignedContents() {
  ArchiveDescription d = Pinned();
  d.extension = true;
  d.writer = "qxpack 0.1.0";
  d.folders = {{"bin"}};
  d.files = {File("hello.txt", 0, B("Hello from a signed file.\n"))};
  return d;
}

// The smallest Windows program the readers take for one: MS-DOS header, PE
// signature, COFF header, a 32-bit optional header with 16 directories and
// one section whose raw data (512 bytes) ends the program. 1024 bytes.
constexpr uint32_t kPe = 0x40;
constexpr uint32_t kSecurityDirectoryAt = kPe + 24 + 96 + 4 * 8;

Bytes TinyProgram() {
  Bytes b(1024, 0);
  b[0] = 'M';
  b[1] = 'Z';
  StoreU32(&b[0x3C], kPe);
  StoreU32(&b[kPe], 0x00004550);    // "PE\0\0"
  StoreU16(&b[kPe + 4], 0x014C);    // i386
  StoreU16(&b[kPe + 6], 1);         // one section
  StoreU16(&b[kPe + 20], 224);      // optional header size
  StoreU16(&b[kPe + 22], 0x0102);   // executable, 32-bit
  StoreU16(&b[kPe + 24], 0x10B);    // PE32
  StoreU32(&b[kPe + 24 + 92], 16);  // directories
  const uint32_t section = kPe + 24 + 224;
  memcpy(&b[section], ".text", 5);
  StoreU32(&b[section + 8], 1);        // virtual size
  StoreU32(&b[section + 12], 0x1000);  // virtual address
  StoreU32(&b[section + 16], 0x200);   // raw size
  StoreU32(&b[section + 20], 0x200);   // raw data
  b[0x200] = 0xC3;                     // ret
  return b;
}

// What a signing tool does to a program: a certificate table appended (here
// a bare 16-byte entry: readers never check the signature) and named in the
// security directory.
Bytes Signed(Bytes file) {
  const uint32_t start = static_cast<uint32_t>(file.size());
  const uint8_t entry[16] = {16, 0, 0, 0, 0x00, 0x02, 0x02, 0x00};  // length, revision, PKCS#7
  file.insert(file.end(), entry, entry + sizeof entry);
  StoreU32(&file[kSecurityDirectoryAt], start);
  StoreU32(&file[kSecurityDirectoryAt + 4], sizeof entry);
  return file;
}

struct Reference {
  const char* name;  // in tests/reference
  ArchiveDescription (*describe)();
  bool signedProgram;  // a whole signed program; otherwise an archive on its own
  const char* typed;   // what is typed at the prompts (key, password)
};

void PrintTo(const Reference& r, std::ostream* out) {
  *out << r.name;
}

const Reference kReferences[] = {
    {"example.qx", Example, false, ""},
    {"example-extension.qx", ExampleWithExtension, false, ""},
    {"example-key.qx", ExampleWithKey, false, "secret\n"},
    {"coded.qx", Coded, false, ""},
    // Only the first 16 characters of a key count, at the prompt and in the
    // reader alike.
    {"key-password.qx", KeyAndPassword, false, "0123456789abcdefGHIJ\nopen sesame\n"},
    {"signed.exe", SignedContents, true, ""},
};

// The file as the writer makes it from the fixture's description.
Bytes Written(const Reference& r) {
  const ArchiveImage image = BuildArchive(r.describe());
  if (!r.signedProgram) return image.bytes;
  return Signed(AppendToStub(TinyProgram(), image, true));
}

// Typed lines, one at a time.
std::vector<std::string> Lines(const std::string& typed) {
  std::vector<std::string> lines;
  std::stringstream s(typed);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

std::string Time(uint32_t t) {
  return t == kTimeAbsent ? "-" : std::to_string(t);
}

// The listing of everything the tools' reader makes of a file.
std::string ReaderListing(const Bytes& file, const std::string& typed) {
  ArchiveReader reader(file);
  const std::vector<std::string> lines = Lines(typed);
  size_t line = 0;
  if (reader.keyEncrypted() && !(line < lines.size() && reader.TryKey(lines[line++]))) {
    return "the key does not open it";
  }
  reader.ReadNames();
  if (reader.hasPassword() && !(line < lines.size() && reader.TryPassword(lines[line++]))) {
    return "the password does not open it";
  }
  reader.ReadTables();
  char text[200];
  snprintf(text, sizeof text,
           "archive base=%u flags=0x%02X extension=%s writer=\"%s\" folder-tree=%s "
           "certificate-table=%u\n",
           reader.base(), reader.header().flags, reader.hasExtension() ? "yes" : "no",
           reader.writer().c_str(), reader.createsFolderTree() ? "yes" : "no",
           reader.certificateTable());
  std::string out = text;
  for (size_t i = 0; i < reader.folders().size(); ++i) {
    out += "folder " + reader.FolderPath(static_cast<int>(i)) + "\n";
  }
  for (const ArchiveEntry& f : reader.Files()) {
    Bytes data;
    reader.ReadData(f, [&](std::span<const uint8_t> piece) {
      data.insert(data.end(), piece.begin(), piece.end());
    });
    const std::optional<uint16_t> mode = reader.UnixMode(f.index);
    char modeText[8] = "-";
    if (mode) snprintf(modeText, sizeof modeText, "%04o", *mode);
    snprintf(text, sizeof text,
             " size=%llu form=%s attributes=0x%04X write=%s access=%s create=%s mode=%s "
             "crc=%s\n",
             static_cast<unsigned long long>(data.size()),
             IsChunked(f.record) ? "chunked" : "unchunked", f.record.attributes,
             Time(f.record.writeTime).c_str(), Time(f.record.accessTime).c_str(),
             Time(f.record.createTime).c_str(), modeText, qxtest::Crc32Text(data).c_str());
    out += "file " + reader.PathOf(f) + text;
  }
  return out;
}

class ReferenceArchives : public ::testing::TestWithParam<Reference> {};

TEST_P(ReferenceArchives, TheWriterWritesThemByteForByte) {
  const Reference& r = GetParam();
  const Bytes fixture = qxtest::ReferenceFile(r.name);
  ASSERT_FALSE(fixture.empty());
  const Bytes written = Written(r);
  ASSERT_EQ(written.size(), fixture.size());
  for (size_t i = 0; i < fixture.size(); ++i) {
    ASSERT_EQ(written[i], fixture[i]) << "first difference at byte " << i;
  }
  // Written as it is coded, to a sink, the archive is the same.
  writing::MemorySink sink;
  WriteArchive(r.describe(), sink);
  EXPECT_EQ(sink.bytes(), BuildArchive(r.describe()).bytes);
}

TEST_P(ReferenceArchives, TheToolsReaderListsThem) {
  const Reference& r = GetParam();
  const std::string expected = qxtest::ReferenceListing(r.name);
  try {
    EXPECT_EQ(ReaderListing(qxtest::ReferenceFile(r.name), r.typed), expected);
  } catch (const ArchiveBroken& e) {
    ADD_FAILURE() << "the reader refuses it: " << e.what();
  }
}

// The stub, started over its own file: an archive on its own is joined to a
// stand-in of 4 bytes first, as any stub could carry it.
TEST_P(ReferenceArchives, TheStubExtractsThem) {
  const Reference& r = GetParam();
  Bytes file = qxtest::ReferenceFile(r.name);
  if (r.signedProgram) {
    // The Windows stub finds its trailer before the certificate table by
    // this rule, over the headers of its own image; the Linux stub, which
    // has none, is handed what it then reads: the file up to the table.
    const uint32_t table = CertificateTableStart(
        file.data(), static_cast<uint32_t>(std::min<size_t>(file.size(), kHeaderPageSize)),
        static_cast<uint32_t>(file.size()));
    ASSERT_NE(table, 0u);
    file.resize(table);
  } else {
    const auto trailer = SelfExtractorTrailer(4);
    file.insert(file.begin(), {'S', 'T', 'U', 'B'});
    file.insert(file.end(), trailer.begin(), trailer.end());
  }
  TempDir dir;
  const std::string path = dir.Write("self.exe", file);
  fs::create_directory(dir.path() / "out");
  const fs::path out = fs::canonical(dir.path() / "out");
  const fs::path home = fs::current_path();
  fs::current_path(out);
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  BeginReadAhead(handle);
  ResultCode code;
  std::string output;
  {
    qxtest::StdRedirect console{r.typed};
    code = LoadCatalogue();
    if (code == kResultOk) code = ExtractAll();
    output = console.Output();
  }
  FreeCatalogue();
  CloseArchiveFile();
  fs::current_path(home);
  ASSERT_EQ(code, kResultOk) << output;

  const mode_t mask = umask(0);
  umask(mask);
  qxtest::ExpectExtractedAsListed(
      qxtest::ReferenceListing(r.name), out, output,
      [&](const std::string& listed) { return out.string() + "/" + listed + "\r\n"; }, true, mask);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ReferenceArchives, ::testing::ValuesIn(kReferences),
                         [](const ::testing::TestParamInfo<Reference>& fixture) {
                           std::string name;
                           for (const char* c = fixture.param.name; *c != '.'; ++c) {
                             name += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           }
                           return name;
                         });

// The hex bytes from `marker` on in `doc` (searched from `from`): on each
// line, the tokens of two hex digits up to the first other token (backticks
// aside), until a line that begins with none.
Bytes HexAfter(const std::string& doc, const std::string& from, const std::string& marker) {
  const size_t section = doc.find(from);
  const size_t at = section == std::string::npos ? section : doc.find(marker, section);
  if (at == std::string::npos) {
    ADD_FAILURE() << "docs/format.md has no \"" << marker << "\" after \"" << from << "\"";
    return {};
  }
  std::string rest = doc.substr(at + marker.size(), 600);
  for (char& c : rest) {
    if (c == '`') c = ' ';
  }
  std::stringstream lines(rest);
  Bytes bytes;
  for (std::string line; std::getline(lines, line);) {
    std::stringstream s(line);
    size_t found = 0;
    for (std::string token;
         s >> token && token.size() == 2 && isxdigit(token[0]) && isxdigit(token[1]); ++found) {
      bytes.push_back(static_cast<uint8_t>(strtoul(token.c_str(), nullptr, 16)));
    }
    if (found == 0) break;
  }
  return bytes;
}

Bytes Slice(const Bytes& bytes, size_t at, size_t size) {
  if (at + size > bytes.size()) return {};
  return Bytes(bytes.begin() + at, bytes.begin() + at + size);
}

TEST(ReferenceArchivesInTheFormatDocument, TheCompleteExampleIsExampleQx) {
  const std::string doc = qxtest::ReadSourceFile("docs/format.md");
  const size_t section = doc.find("## 14. A complete example");
  ASSERT_NE(section, std::string::npos);
  const size_t begin = doc.find("```\n", section) + 4;
  const size_t end = doc.find("```", begin);
  std::stringstream dump(doc.substr(begin, end - begin));
  Bytes bytes;
  size_t expectedOffset = 0;
  for (std::string line; std::getline(dump, line);) {
    std::stringstream s(line);
    std::string token;
    s >> token;  // the offset
    EXPECT_EQ(strtoul(token.c_str(), nullptr, 16), expectedOffset) << line;
    while (s >> token) bytes.push_back(static_cast<uint8_t>(strtoul(token.c_str(), nullptr, 16)));
    expectedOffset = bytes.size();
  }
  EXPECT_EQ(bytes, qxtest::ReferenceFile("example.qx"));
}

TEST(ReferenceArchivesInTheFormatDocument, TheQuotedBytesOfItsVariantsAreTheirs) {
  const std::string doc = qxtest::ReadSourceFile("docs/format.md");
  const Bytes extension = qxtest::ReferenceFile("example-extension.qx");
  const Bytes key = qxtest::ReferenceFile("example-key.qx");
  struct Case {
    const char* what;
    const char* from;    // where in the document to look
    const char* marker;  // the text right before the bytes
    Bytes bytes;         // what the fixture holds there
  } cases[] = {
      {"the extension", "**With the header extension.**", "The extension, at offset 10:\n\n```\n",
       Slice(extension, 10, 58)},
      {"the key-check block for \"secret\"", "## 4. The key-check block",
       "KeyCheckBlock  = ", Slice(key, 10, 16)},
      {"the key-check block in the example", "**With the key `secret`.**", "key-check block `",
       Slice(key, 10, 16)},
      {"the encrypted name-pool entry", "**Example.** In the archive of section 14", "stored  ",
       Slice(key, 32, 16)},
      {"the encrypted file data", "**With the key `secret`.**", "55 12` becomes\n`",
       Slice(key, 114, 16)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.bytes.empty());
    EXPECT_EQ(HexAfter(doc, c.from, c.marker), c.bytes);
  }
}

}  // namespace
