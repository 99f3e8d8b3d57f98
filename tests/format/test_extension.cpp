// SPDX-License-Identifier: BSD-2-Clause
// The rules of the header extension's records: what parses, where the
// records point, and every way a body is refused.
#include <stdint.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/extension.h"
#include "format/format.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One record for Body to lay out; the length override lets a case write a length field that
// disagrees with the content, as the refusal cases do with a record claiming 4 bytes while
// carrying 3.
struct Record {
  uint16_t tag;
  Bytes content;
  // The length field as written; by default the content's size.
  int64_t length = -1;
};

// Lays the records end to end with nothing between them: a header holding the tag in its first two
// bytes and the length in the next four, then the content.
Bytes Body(const std::vector<Record>& records) {
  Bytes body;
  for (const Record& r : records) {
    uint8_t head[kExtensionRecordHeaderSize];
    StoreU16(head, r.tag);
    // A negative length means the content's size; any other value is written as given, cut to 32
    // bits, so 0xFFFFFFFF gives a record far longer than any body.
    StoreU32(head + 2, static_cast<uint32_t>(r.length < 0 ? r.content.size() : r.length));
    body.insert(body.end(), head, head + sizeof head);
    body.insert(body.end(), r.content.begin(), r.content.end());
  }
  return body;
}

// A key derivation record's content: algorithm, iterations, salt, cut or
// lengthened to `size` bytes.
Bytes Derivation(uint8_t algorithm, uint32_t iterations, size_t size = kKeyDerivationSize) {
  // Starts from full-size content filled with 0x5A so the salt is not zero; the resize then cuts
  // it or pads it with zeros, which is how the refusal cases build derivations of a wrong size.
  Bytes content(kKeyDerivationSize, 0x5A);
  content[0] = algorithm;
  StoreU32(content.data() + 1, iterations);
  content.resize(size, 0);
  return content;
}

// Test bodies are small, so the size always fits the 32-bit length the parser takes.
bool Parse(const Bytes& body, HeaderExtension* e) {
  return ParseExtensionBody(body.data(), static_cast<uint32_t>(body.size()), e);
}

TEST(Extension, RecordsPointIntoTheBodyAndUnknownTagsAreSkipped) {
  const Bytes body = Body({{0, Bytes(3, 9)},
                           {kTagCatalogueCheck, Bytes(8, 1)},
                           {0x7777, Bytes(5, 2)},
                           {kTagDataChecks, Bytes(12, 3)},
                           {kTagUnixModes, Bytes(6, 4)},
                           {0x7777, {}},
                           {kTagWriter, Bytes(64, 'w')},
                           {5, Bytes(1, 0)}});
  HeaderExtension e;
  ASSERT_TRUE(Parse(body, &e));
  EXPECT_EQ(e.records[0].content, nullptr);  // tag 0 is no known tag
  // Records point into the body instead of copying it, so the body must outlive the
  // HeaderExtension. The catalogue check's content starts 6 + 3 + 6 = 15 bytes in: the tag 0
  // record's header, its 3 bytes, then the catalogue check's own header.
  EXPECT_EQ(e.records[kTagCatalogueCheck].content, body.data() + 6 + 3 + 6);
  EXPECT_EQ(e.records[kTagCatalogueCheck].length, 8u);
  EXPECT_EQ(e.records[kTagDataChecks].length, 12u);
  EXPECT_EQ(*e.records[kTagDataChecks].content, 3);
  EXPECT_EQ(e.records[kTagUnixModes].length, 6u);
  EXPECT_EQ(e.records[kTagWriter].length, 64u);
  // 12 bytes of data checks and 6 bytes of modes match three files and no other count, at 4 and 2
  // bytes a file.
  EXPECT_TRUE(ExtensionFitsFiles(e, 3));
  EXPECT_FALSE(ExtensionFitsFiles(e, 2));
  EXPECT_FALSE(ExtensionFitsFiles(e, 4));

  HeaderExtension empty;
  // An empty body is valid and leaves every record absent.
  ASSERT_TRUE(Parse({}, &empty));
  for (const ExtensionRecord& r : empty.records) EXPECT_EQ(r.content, nullptr);
  EXPECT_TRUE(ExtensionFitsFiles(empty, 1000));  // no records, nothing to fit
}

TEST(Extension, RefusesBodiesThatBreakARule) {
  struct Case {
    const char* what;
    Bytes body;
  };
  // Each body breaks exactly one rule, and every one must make the parse fail; the first is 5
  // bytes, too few for a record header.
  const Case cases[] = {
      {"a record header cut short", Bytes{1, 0, 8, 0, 0}},
      {"a record one byte longer than the body", Body({{kTagWriter, Bytes(3, 'w'), 4}})},
      {"an unknown record longer than the body", Body({{9, {}, 0xFFFFFFFF}})},
      {"a catalogue check of 7 bytes", Body({{kTagCatalogueCheck, Bytes(7, 0)}})},
      {"a catalogue check of 9 bytes", Body({{kTagCatalogueCheck, Bytes(9, 0)}})},
      {"a writer of 0 bytes", Body({{kTagWriter, {}}})},
      {"a writer of 65 bytes", Body({{kTagWriter, Bytes(65, 'w')}})},
      {"a known tag twice", Body({{kTagUnixModes, Bytes(2, 0)}, {kTagUnixModes, Bytes(2, 0)}})},
      {"an unknown tag a reader must understand", Body({{0x8009, Bytes(4, 0)}})},
      {"a key derivation of 20 bytes", Body({{0x8005, Derivation(1, 1000, 20)}})},
      {"a key derivation of 22 bytes", Body({{0x8005, Derivation(1, 1000, 22)}})},
      {"a key derivation of algorithm 0", Body({{0x8005, Derivation(0, 1000)}})},
      {"a key derivation of algorithm 2", Body({{0x8005, Derivation(2, 1000)}})},
      {"a key derivation of 0 iterations", Body({{0x8005, Derivation(1, 0)}})},
      {"a key derivation above the ceiling",
       Body({{0x8005, Derivation(1, kKdfMaxIterations + 1)}})},
      {"authentication tags of 0 bytes", Body({{0x8006, {}}})},
      {"authentication tags of 33 bytes", Body({{0x8006, Bytes(33, 0)}})},
      {"a key derivation twice",
       Body({{0x8005, Derivation(1, 1000)}, {0x8005, Derivation(1, 1000)}})},
  };
  for (const Case& c : cases) {
    HeaderExtension e;
    EXPECT_FALSE(Parse(c.body, &e)) << c.what;
  }
}

TEST(Extension, ChecksAndModesHoldOneEntryPerFile) {
  struct Case {
    uint32_t checks, modes, files;
    bool fits;
  };
  // For example, {8, 4, 2} fits at 4 check bytes and 2 mode bytes a file; {4, 2, 0} fails because
  // there are entries but no files; {0, 0, 1} fails because records that are present but empty
  // still count, unlike a body with no records at all, which fits any number of files.
  const Case cases[] = {
      {0, 0, 0, true},   {4, 2, 1, true},  {8, 4, 2, true},  {7, 4, 2, false}, {9, 4, 2, false},
      {12, 4, 2, false}, {8, 3, 2, false}, {8, 6, 2, false}, {4, 2, 0, false}, {0, 0, 1, false},
  };
  for (const Case& c : cases) {
    HeaderExtension e;
    ASSERT_TRUE(
        Parse(Body({{kTagDataChecks, Bytes(c.checks)}, {kTagUnixModes, Bytes(c.modes)}}), &e));
    EXPECT_EQ(ExtensionFitsFiles(e, c.files), c.fits)
        << c.checks << " " << c.modes << " " << c.files;
  }
}

// Tag 7: 6 bytes per folder, a time and a mode, each of which may be
// absent (time 0xFFFFFFFF, mode above 07777).
TEST(Extension, FolderMarksHoldOneEntryPerFolder) {
  Bytes marks(3 * kFolderMarkSize);
  const struct {
    uint32_t time;
    uint16_t mode;
  } entries[] = {{1000000000, 0700}, {kTimeAbsent, 07777}, {0, kFolderModeAbsent}};
  // Each entry keeps its time in its first four bytes and its mode in the two after them.
  for (size_t i = 0; i < 3; ++i) {
    StoreU32(&marks[i * kFolderMarkSize], entries[i].time);
    StoreU16(&marks[i * kFolderMarkSize + 4], entries[i].mode);
  }
  const Bytes body = Body({{kTagFolderMarks, marks}});  // the records point into it
  HeaderExtension e;
  ASSERT_TRUE(Parse(body, &e));
  EXPECT_TRUE(ExtensionFitsFolders(e, 3));
  EXPECT_FALSE(ExtensionFitsFolders(e, 2));
  EXPECT_FALSE(ExtensionFitsFolders(e, 4));
  const FolderMark first = FolderMarkAt(e, 0);
  EXPECT_TRUE(first.hasTime && first.hasMode);
  EXPECT_EQ(first.writeTime, 1000000000u);
  EXPECT_EQ(first.mode, 0700);
  // The second entry has the absent time but mode 07777, the highest value that still counts as a
  // mode.
  const FolderMark second = FolderMarkAt(e, 1);
  EXPECT_FALSE(second.hasTime);
  EXPECT_TRUE(second.hasMode);
  // A time of 0 is a real time; only the absent mode value drops the third entry's mode.
  const FolderMark third = FolderMarkAt(e, 2);
  EXPECT_TRUE(third.hasTime);
  EXPECT_FALSE(third.hasMode);

  HeaderExtension none;
  ASSERT_TRUE(Parse({}, &none));
  // Without a folder marks record, any folder count fits and every mark reads as having neither
  // time nor mode.
  EXPECT_TRUE(ExtensionFitsFolders(none, 65535));
  const FolderMark absent = FolderMarkAt(none, 0);
  EXPECT_FALSE(absent.hasTime || absent.hasMode);

  // Tags 5 and 6 without bit 15 are unknown tags: skipped, even twice.
  HeaderExtension other;
  EXPECT_TRUE(Parse(Body({{5, Bytes(1)}, {5, Bytes(1)}, {6, {}}}), &other));
  // A known tag given twice is refused even when both records are empty.
  EXPECT_FALSE(Parse(Body({{kTagFolderMarks, {}}, {kTagFolderMarks, {}}}), &other));
}

TEST(Extension, RecordsAReaderMustUnderstandCarryBit15) {
  // 0x8005 and 0x8006 are tags 5 and 6; their numbers without the bit are
  // unknown tags, skipped like any other.
  const Bytes derivation = Derivation(1, kKdfMaxIterations);
  const Bytes body =
      Body({{0x8005, derivation}, {0x8006, Bytes(64, 7)}, {0x0006, Bytes(3, 0)}, {0x0005, {}}});
  HeaderExtension e;
  ASSERT_TRUE(Parse(body, &e));
  // Records are indexed by tag without bit 15, so 0x8005 lands at kTagKeyDerivation and 0x8006 at
  // kTagAuthentication.
  ASSERT_NE(e.records[kTagKeyDerivation].content, nullptr);
  EXPECT_EQ(Bytes(e.records[kTagKeyDerivation].content,
                  e.records[kTagKeyDerivation].content + kKeyDerivationSize),
            derivation);
  EXPECT_EQ(e.records[kTagAuthentication].length, 64u);
  // Here 64 bytes of authentication tags fit one file, but not zero or two.
  EXPECT_TRUE(ExtensionFitsFiles(e, 1));
  EXPECT_FALSE(ExtensionFitsFiles(e, 0));
  EXPECT_FALSE(ExtensionFitsFiles(e, 2));
  // StoredTag sets bit 15 again only for tags a reader must understand; the catalogue check is
  // stored as a plain 1.
  EXPECT_EQ(StoredTag(kTagKeyDerivation), 0x8005);
  EXPECT_EQ(StoredTag(kTagCatalogueCheck), 1);
}

TEST(Extension, TheKeyDerivationBelongsToAKeyedArchiveWithItsChecksAndTags) {
  struct Case {
    bool derivation, tags, catalogueCheck, keyed, fits;
  };
  // A key derivation fits only in a keyed archive that also has authentication tags and a
  // catalogue check; tags without a derivation are refused; a keyed archive with only a catalogue
  // check fits.
  const Case cases[] = {
      {false, false, false, false, true}, {false, false, true, true, true},
      {true, true, true, true, true},     {true, true, true, false, false},
      {true, false, true, true, false},   {true, true, false, true, false},
      {false, true, true, true, false},
  };
  for (const Case& c : cases) {
    std::vector<Record> records;
    if (c.catalogueCheck) records.push_back({kTagCatalogueCheck, Bytes(8, 0)});
    if (c.derivation) records.push_back({0x8005, Derivation(1, 1000)});
    if (c.tags) records.push_back({0x8006, Bytes(32, 0)});
    const Bytes body = Body(records);
    HeaderExtension e;
    // Every body here parses; the pairing of records is judged by ExtensionFitsHeader, not by the
    // parse.
    ASSERT_TRUE(Parse(body, &e));
    EXPECT_EQ(ExtensionFitsHeader(e, c.keyed), c.fits)
        << c.derivation << c.tags << c.catalogueCheck << c.keyed;
  }
}

}  // namespace
