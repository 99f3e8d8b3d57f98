// SPDX-License-Identifier: BSD-2-Clause
#include "support/hostile_archives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "format/format.h"
#include "support/test_data.h"
#include "support/writer_hooks.h"
#include "toolkit/chunk_encoder.h"
#include "toolkit/encryptor.h"

namespace qxtest {

namespace {

using Bytes = std::vector<uint8_t>;
using Attack = HostileArchive;

// ---- patching ------------------------------------------------------------------

// Where decoded byte `d` of a stored run lies in the archive.
uint32_t StoredAt(const RunLayout& run, uint32_t d) {
  // Sums each chunk's plainSize to find the chunk holding decoded byte `d`, with `start` as that
  // chunk's first decoded offset. For example, with chunks of 64 and 64 plain bytes and d = 70,
  // the second chunk matches with start 64, so the result is run.offset + c.offset +
  // kChunkWordSize + 6.
  uint32_t start = 0;
  for (const ChunkLayout& c : run.chunks) {
    if (d < start + c.plainSize) {
      // Only a stored chunk keeps decoded bytes one for one behind its word, so only there does
      // this position mean anything. EXPECT rather than ASSERT lets the function still return a
      // position.
      EXPECT_TRUE(c.stored) << "the patched byte lies in a coded chunk";
      return run.offset + c.offset + kChunkWordSize + (d - start);
    }
    start += c.plainSize;
  }
  // A byte past the run marks the test failed and returns 0, so callers still get a position.
  ADD_FAILURE() << "decoded offset " << d << " lies past the run";
  return 0;
}

// Writes `value` (`width` bytes, little-endian) at decoded offset `d` of a
// stored run.
void PatchRun(ArchiveImage& image, const RunLayout& run, uint32_t d, uint32_t value,
              uint32_t width) {
  // Each byte is located on its own because neighbouring decoded bytes can fall into different
  // chunks. Byte i is bits 8i and up of `value`, so 0x1234 at width 2 puts 0x34 at d and 0x12 at d
  // + 1.
  for (uint32_t i = 0; i < width; ++i) {
    const uint8_t plain = static_cast<uint8_t>(value >> (8 * i));
    // Writes the byte through StoreChunk, the call SealedRun uses for stored chunk data, so it
    // takes the form a stored chunk holds.
    StoreChunk(&plain, 1, &image.bytes[StoredAt(run, d + i)]);
  }
}

// Field offsets within the records.
constexpr uint32_t kFolderIdAt = 0, kFolderNameAt = 2, kNextSiblingAt = 6, kFirstChildAt = 8;
constexpr uint32_t kFileFolderIdAt = 2, kOriginalSizeAt = 16, kPackedSizeAt = 20,
                   kDataOffsetAt = 24, kFileNameAt = 28;

// The decoded offset is index times kFolderRecordSize plus the field offset. The width is always
// given because folder fields are two bytes (identifier, links) or four (name).
void PatchFolder(ArchiveImage& image, uint32_t index, uint32_t field, uint32_t value,
                 uint32_t width) {
  PatchRun(image, image.layout.folderRun, index * kFolderRecordSize + field, value, width);
}

// Width defaults to 4, the size of the file fields patched here; the folderId callers pass 2.
void PatchFile(ArchiveImage& image, uint32_t index, uint32_t field, uint32_t value,
               uint32_t width = 4) {
  PatchRun(image, image.layout.fileRun, index * kFileRecordSize + field, value, width);
}

void PutU16(Bytes& bytes, uint32_t at, uint16_t value) {
  StoreU16(bytes.data() + at, value);
}
void PutU32(Bytes& bytes, uint32_t at, uint32_t value) {
  StoreU32(bytes.data() + at, value);
}

// A run of stored chunks holding `plain`.
Bytes SealedRun(const Bytes& plain) {
  // Cuts `plain` into pieces of at most kChunkMaxSize, each a stored chunk word and its data. An
  // empty `plain` gives an empty run with no chunk word at all.
  Bytes run;
  for (size_t at = 0; at < plain.size(); at += kChunkMaxSize) {
    const size_t n = std::min<size_t>(kChunkMaxSize, plain.size() - at);
    uint8_t word[kChunkWordSize];
    StoreChunkWord(word, ChunkWord{true, static_cast<uint32_t>(n)});
    run.insert(run.end(), word, word + kChunkWordSize);
    // The data position is taken as an index before resize, since resize may move the buffer.
    const size_t data = run.size();
    run.resize(data + n);
    StoreChunk(plain.data() + at, n, run.data() + data);
  }
  return run;
}

// Replaces the folder table with `records` (the files must hold no data:
// everything behind the table moves).
void ReplaceFolderTable(ArchiveImage& image, const std::vector<FolderRecord>& records) {
  Bytes table(records.size() * kFolderRecordSize);
  for (size_t i = 0; i < records.size(); ++i) {
    StoreFolderRecord(table.data() + i * kFolderRecordSize, records[i]);
  }
  // The header is kFolderTableHeaderSize zero bytes with the record count as a 16-bit value at its
  // start.
  Bytes section(kFolderTableHeaderSize);
  PutU16(section, 0, static_cast<uint16_t>(records.size()));
  const Bytes run = SealedRun(table);
  section.insert(section.end(), run.begin(), run.end());
  Bytes& b = image.bytes;
  // The old table, from folderTableOffset up to fileTableOffset, is swapped for the new one, so
  // everything behind it shifts by the size difference. image.layout is not updated, so its
  // offsets behind the table no longer match the bytes.
  b.erase(b.begin() + image.layout.folderTableOffset, b.begin() + image.layout.fileTableOffset);
  b.insert(b.begin() + image.layout.folderTableOffset, section.begin(), section.end());
}

// ---- archives ---------------------------------------------------------------------

// The description every row starts from: stored chunks, a small pool entry
// per name, a tree a/b/c, and a first file in the root that is written
// before the attack is reached.
ArchiveDescription Base() {
  // Stored chunks let PatchRun find any decoded byte in the archive, since StoredAt expects stored
  // chunks. A limit of 24 keeps pool entries small, and parents are indices: b's parent is a (0)
  // and c's is b (1). deep.txt lies in c, while fine.txt, with folder -1, lies in the root.
  ArchiveDescription d;
  d.storeOnly = true;
  d.chunkSize = 64;
  d.poolEntryLimit = 24;
  d.folders = {{"a"}, {"b", 0}, {"c", 1}};
  d.files = {{"fine.txt", -1, B("fine")}, {"deep.txt", 2, B("deep")}};
  return d;
}

ArchiveImage Build(const std::function<void(ArchiveDescription&)>& change = {}) {
  // Lives until Build returns, so it covers the whole BuildArchive call.
  const WriterTakesAnyName anyName;  // the names the stub must refuse
  ArchiveDescription d = Base();
  // An empty `change` leaves the base description as it is.
  if (change) change(d);
  return BuildArchive(d);
}

// An archive whose folder table is `count` records in one sibling chain whose
// last record links back to the second: every record is named "a", none has
// the identifier the only file asks for.
ArchiveImage SiblingLoop(uint32_t count, bool tree) {
  // Starts from a single folder "a" with one empty file in it, then throws that folder table away.
  ArchiveImage image = Build([&](ArchiveDescription& d) {
    d.extension = false;  // the folder table changes its size
    d.createFolderTree = tree;
    d.folders = {{"a"}};
    d.files = {{"empty", 0}};
  });
  // Every new record reuses the pool reference of "a", so all of them carry the same name.
  const uint32_t name = image.layout.folders[0].name;
  std::vector<FolderRecord> records(count);
  for (uint32_t i = 0; i < count; ++i) {
    // Record i links to i + 1, and the last links back to 1, so record 0 is passed once and 1 to
    // count-1 repeat. With count 3 the walk goes 0, 1, 2, 1, 2 and so on. Every record gets
    // identifier 2 and first child 0.
    const uint16_t next = static_cast<uint16_t>(i + 1 < count ? i + 1 : 1);
    records[i] = FolderRecord{2, name, next, 0};
  }
  ReplaceFolderTable(image, records);
  return image;
}

// Replaces bytes [begin, end) with `with`; what follows moves.
void Splice(Bytes& bytes, uint32_t begin, uint32_t end, const Bytes& with) {
  bytes.erase(bytes.begin() + begin, bytes.begin() + end);
  bytes.insert(bytes.begin() + begin, with.begin(), with.end());
}

// A password block of blockLength bytes: one stored chunk of `plain`, then
// filler up to blockLength.
Bytes PasswordBlock(uint16_t blockLength, const Bytes& plain, uint32_t fill = 0) {
  // The length field is written apart from the bytes that follow, so rows can make the declared
  // length and the real bytes agree or differ. `fill` pads with 0x5A bytes after the chunk.
  Bytes block(2);
  PutU16(block, 0, blockLength);
  const Bytes chunk = SealedRun(plain);
  block.insert(block.end(), chunk.begin(), chunk.end());
  block.resize(block.size() + fill, 0x5A);
  return block;
}

// A broken catalogue: the sample (base format alone: the catalogue check
// of the header extension would refuse a spliced catalogue before the
// loader meets it), keyed or not, broken by `breakIt`.
std::function<ArchiveImage()> BrokenSample(bool keyed, std::function<void(ArchiveImage&)> breakIt) {
  // The returned factory captures by value and builds a fresh image each time it is called. The
  // header extension is switched off before building, for the reason given above.
  return [keyed, breakIt] {
    ArchiveDescription d = CatalogueSample(keyed);
    d.extension = false;
    ArchiveImage image = BuildArchive(d);
    breakIt(image);
    return image;
  };
}

// A chunk (word and data) that decodes to `plain`: coded where that is
// smaller.
Bytes Chunk(const Bytes& plain) {
  // The buffer has room for one chunk word and at most kChunkMaxSize data bytes, so `plain` must
  // not be longer. EncodeChunk reports through `stored` whether it kept the bytes raw, and that
  // flag goes into the word.
  Bytes chunk(kChunkWordSize + kChunkMaxSize);
  bool stored = false;
  const size_t n = EncodeChunk(plain.data(), plain.size(), chunk.data() + kChunkWordSize, &stored);
  StoreChunkWord(chunk.data(), ChunkWord{stored, static_cast<uint32_t>(n)});
  chunk.resize(kChunkWordSize + n);
  return chunk;
}

// The base of the bombs: the tree and the two files of Base, without data
// (the bombs move everything behind the catalogue's part they replace) and
// without the header extension (its catalogue check would find the change).
ArchiveImage BaseWithoutData(bool keyed) {
  // Key "k" matches the "k\n" input the keyed rows give.
  return Build([keyed](ArchiveDescription& d) {
    d.extension = false;
    if (keyed) d.key = "k";
    for (FileEntry& f : d.files) f.data.clear();
  });
}

}  // namespace

// Appends `entries` copies of one oversized pool entry that no record names, then raises the pool
// count to match.
ArchiveImage NamePoolBomb(uint32_t entries, bool keyed) {
  ArchiveImage image = BaseWithoutData(keyed);
  // The pool's entry count is the 16-bit value at poolOffset.
  const uint32_t count = LoadU16(&image.bytes[image.layout.poolOffset]);
  // The raised count must stay within kMaxPoolEntries, or the row would test the count check
  // instead of the decoding.
  EXPECT_LE(count + entries, kMaxPoolEntries);
  // 65535 zero bytes: two coded chunks of a few hundred bytes.
  Bytes run = Chunk(Bytes(kChunkMaxSize, 0));
  // The second chunk holds the rest, so the two chunks together decode to kMaxPoolEntryBytes.
  const Bytes last = Chunk(Bytes(kMaxPoolEntryBytes - kChunkMaxSize, 0));
  run.insert(run.end(), last.begin(), last.end());
  // Encrypted with the same one-byte key "k" that BaseWithoutData sets. The length 1 leaves out
  // the literal's terminating zero.
  const Bytes data =
      keyed ? EncryptRun(reinterpret_cast<const uint8_t*>("k"), 1, run.data(), run.size()) : run;
  // The entry header holds the decoded size at offset 0 and, at offset 2, the size of the coded
  // run before encryption.
  Bytes entry(kPoolEntryHeaderSize);
  PutU16(entry, 0, static_cast<uint16_t>(kMaxPoolEntryBytes));
  PutU16(entry, 2, static_cast<uint16_t>(run.size()));
  entry.insert(entry.end(), data.begin(), data.end());
  Bytes added;
  // One entry is built and copied `entries` times.
  for (uint32_t i = 0; i < entries; ++i) added.insert(added.end(), entry.begin(), entry.end());
  // Behind the entries the writer made; the records keep naming those.
  const uint32_t end = image.layout.folderTableOffset;
  // The archive grows here, so HostileFile will find a size that no longer matches layout.size and
  // will not refresh the checks.
  image.bytes.insert(image.bytes.begin() + end, added.begin(), added.end());
  PutU16(image.bytes, image.layout.poolOffset, static_cast<uint16_t>(count + entries));
  return image;
}

// Builds a file table of `records` copies of one record, packed as repeated identical chunks.
ArchiveImage FileTableBomb(uint32_t records) {
  ArchiveImage image = BaseWithoutData(false);
  uint8_t one[kFileRecordSize];
  // Because BaseWithoutData cleared the data, the copied record describes an empty file.
  StoreFileRecord(one, image.layout.files[0]);  // the empty file in the root
  // Computed in 64 bits so that records times kFileRecordSize cannot wrap.
  const uint64_t size = uint64_t{records} * kFileRecordSize;
  // A chunk starts at a record offset of (i * 32768) mod 40: only a few
  // chunks differ, and each is coded once.
  std::map<std::pair<uint64_t, uint64_t>, Bytes> chunks;
  Bytes run;
  for (uint64_t at = 0; at < size; at += kChunkMaxSize) {
    const uint64_t length = std::min<uint64_t>(kChunkMaxSize, size - at);
    Bytes& chunk = chunks[{at % kFileRecordSize, length}];
    if (chunk.empty()) {
      Bytes plain(length);
      // Fills the chunk with the record's bytes, starting at the offset the chunk begins in the
      // record.
      for (uint64_t i = 0; i < length; ++i) plain[i] = one[(at + i) % kFileRecordSize];
      chunk = Chunk(plain);
    }
    run.insert(run.end(), chunk.begin(), chunk.end());
  }
  Bytes section(kFileTableHeaderSize);
  // The file table header holds the record count at offset 0 and the run's size at offset 4.
  PutU32(section, 0, records);
  PutU32(section, 4, static_cast<uint32_t>(run.size()));
  section.insert(section.end(), run.begin(), run.end());
  Bytes& b = image.bytes;
  // Everything from the old file table to the end is replaced, so the new table ends the archive.
  b.erase(b.begin() + image.layout.fileTableOffset, b.end());
  b.insert(b.end(), section.begin(), section.end());
  return image;
}

// Keyed samples read "key" and then the password "pw" from input, which matches the strings
// HostileCatalogues passes. f1 lies in "two", file-two (no data) in "three", and f3 in the root.
ArchiveDescription CatalogueSample(bool keyed) {
  ArchiveDescription d;
  if (keyed) d.key = "key";
  d.password = "pw";
  d.storeOnly = true;
  d.chunkSize = 24;
  d.poolEntryLimit = 20;
  d.folders = {{"one"}, {"two", 0}, {"three", 0}, {"four"}};
  d.files = {{"f1", 1, Bytes(9, 1)}, {"file-two", 2}, {"f3", -1, Bytes(3, 3)}};
  return d;
}

// Most rows attack the second file, deep.txt, which the Base comment says comes after fine.txt.
// Their path lists hold "fine.txt", while the folder-tree rows list nothing.
std::vector<HostileArchive> HostileNames() {
  return {
      {"a folder \"..\" two levels down",
       [] { return Build([](ArchiveDescription& d) { d.folders[2].name = ".."; }); },
       {"fine.txt"}},
      {"a folder \"..\" two levels down, with the folder-tree option",
       [] {
         return Build([](ArchiveDescription& d) {
           d.folders[2].name = "..";
           d.createFolderTree = true;
         });
       },
       {}},
      {"a folder name climbing with backslashes, at depth, with the folder-tree option",
       [] {
         return Build([](ArchiveDescription& d) {
           // Sets b's name, so the backslash path sits one level below a.
           d.folders[1].name = "x\\..\\..\\..\\escaped";
           d.createFolderTree = true;
         });
       },
       {}},
      {"an absolute folder name at depth",
       [] { return Build([](ArchiveDescription& d) { d.folders[2].name = "/tmp"; }); },
       {"fine.txt"}},
      {"a file named \"..\" in a folder at depth",
       [] { return Build([](ArchiveDescription& d) { d.files[1].name = ".."; }); },
       {"fine.txt"}},
      {"a file name climbing with slashes in a folder at depth",
       [] { return Build([](ArchiveDescription& d) { d.files[1].name = "../../../../escaped"; }); },
       {"fine.txt"}},
      {"a file NameRef at its entry's end",
       [] {
         ArchiveImage a = Build();
         // NameRefEntry takes the pool entry number out of a reference, and MakeNameRef joins an
         // entry number and an offset.
         const uint32_t ref = a.layout.files[1].name;
         const uint32_t size = a.layout.poolEntries[NameRefEntry(ref)].decodedSize;
         // An offset equal to the entry's decodedSize is one past its last byte.
         PatchFile(a, 1, kFileNameAt, MakeNameRef(NameRefEntry(ref), size));
         return a;
       },
       {"fine.txt"}},
      {"a file NameRef at offset 0xFFFF",
       [] {
         ArchiveImage a = Build();
         PatchFile(a, 1, kFileNameAt, MakeNameRef(NameRefEntry(a.layout.files[1].name), 0xFFFF));
         return a;
       },
       {"fine.txt"}},
      {"a file NameRef to an entry past the pool",
       [] {
         ArchiveImage a = Build();
         // The entry number equals the pool size, one past the last entry.
         PatchFile(a, 1, kFileNameAt,
                   MakeNameRef(static_cast<uint32_t>(a.layout.poolEntries.size()), 0));
         return a;
       },
       {"fine.txt"}},
      {"a folder NameRef to entry 0xFFFF, with the folder-tree option",
       [] {
         ArchiveImage a = Build([](ArchiveDescription& d) { d.createFolderTree = true; });
         // Patches b's name, a four-byte field.
         PatchFolder(a, 1, kFolderNameAt, MakeNameRef(0xFFFF, 0), 4);
         return a;
       },
       {}},
      {"a file name without its terminating zero in its entry",
       [] {
         ArchiveImage a = Build([](ArchiveDescription& d) {
           d.files[1].name = "last-name-of-its-entry";  // 23 bytes: an entry of its own
         });
         const uint32_t ref = a.layout.files[1].name;
         const PoolEntryLayout& entry = a.layout.poolEntries[NameRefEntry(ref)];
         // The name is 22 characters and its zero makes 23 bytes. The check confirms that the name
         // ends the entry, so decodedSize - 1 is its zero byte.
         EXPECT_EQ(NameRefOffset(ref) + 23u, entry.decodedSize);
         // Overwrites that zero byte with 'x', so the name runs to the entry's end without a
         // terminator.
         PatchRun(a, entry.run, entry.decodedSize - 1u, 'x', 1);
         return a;
       },
       {"fine.txt"}},
      {"folder paths longer than the output path holds",
       [] {
         return Build([](ArchiveDescription& d) {
           // A large pool limit lets the long names share entries.
           d.poolEntryLimit = 65535;
           d.folders.clear();
           // Each folder's parent is the one before it, so the chain is 40 folders deep. With
           // 20-character names and separators, the path to deep.txt passes 800 characters.
           for (int i = 0; i < 40; ++i) d.folders.push_back({std::string(20, 'n'), i - 1});
           d.files[1].folder = 39;
         });
       },
       {"fine.txt"},
       "",
       100},
  };
}

std::vector<HostileArchive> HostileFolderTrees() {
  return {
      {"a sibling that links to itself, searched for a folder it does not hold",
       [] {
         // Adds a top-level folder d at index 3, whose next sibling is then set to itself.
         // deep.txt's folderId becomes 77, so the search for it goes through d.
         ArchiveImage a = Build([](ArchiveDescription& d) { d.folders.push_back({"d"}); });
         PatchFolder(a, 3, kNextSiblingAt, 3, 2);
         PatchFile(a, 1, kFileFolderIdAt, 77, 2);
         return a;
       },
       {"fine.txt"}},
      {"a child that links to its parent, with the folder-tree option",
       [] {
         ArchiveImage a = Build([](ArchiveDescription& d) { d.createFolderTree = true; });
         PatchFolder(a, 2, kFirstChildAt, 1, 2);  // c's child is b
         return a;
       },
       {}},
      {"a child that links to its parent, searched for a folder it does not hold",
       [] {
         ArchiveImage a = Build();
         PatchFolder(a, 2, kFirstChildAt, 1, 2);
         PatchFile(a, 1, kFileFolderIdAt, 77, 2);
         return a;
       },
       {"fine.txt"}},
      {"a first child past the end of the table",
       [] {
         ArchiveImage a = Build();
         // Index 3 lies one past a table of three records.
         PatchFolder(a, 1, kFirstChildAt, 3, 2);
         return a;
       },
       {"fine.txt"}},
      {"a next sibling of 0xFFFF, with the folder-tree option",
       [] {
         ArchiveImage a = Build([](ArchiveDescription& d) { d.createFolderTree = true; });
         PatchFolder(a, 0, kNextSiblingAt, 0xFFFF, 2);
         return a;
       },
       {}},
      {"a folderId the tree does not hold",
       [] {
         ArchiveImage a = Build();
         // Points deep.txt at folder identifier 4.
         PatchFile(a, 1, kFileFolderIdAt, 4, 2);
         return a;
       },
       {"fine.txt"}},
      {"two folders with one identifier: the first in the walk is taken",
       [] {
         ArchiveImage a = Build();
         // Gives folder a the identifier 3 as well, so two folders share it.
         PatchFolder(a, 0, kFolderIdAt, 3, 2);
         return a;
       },
       {"fine.txt", "a"},
       "",
       0},
      {"65535 folders in a sibling chain that loops", [] { return SiblingLoop(65535, false); }},
      {"65535 folders in a sibling chain that loops, with the folder-tree option",
       [] { return SiblingLoop(65535, true); }},
  };
}

// A tree a/b/c beside a top-level folder d, whose only file lies in d: the
// walk meets a, b and c before it reaches d, so a break in them leaves d
// unreached, and nothing has been written when the break is found.
ArchiveImage FileBehindTheTree(bool tree, const std::function<void(ArchiveImage&)>& change) {
  // Replaces Base's files with late.txt alone, in d (index 3).
  ArchiveImage a = Build([&](ArchiveDescription& d) {
    d.createFolderTree = tree;
    d.folders.push_back({"d"});
    d.files = {{"late.txt", 3, B("late")}};
  });
  change(a);
  return a;
}

std::vector<HostileArchive> HostileFolderTreesBothWays() {
  struct Break {
    const char* what;
    std::function<void(ArchiveImage&)> change;
  };
  // Static, so the table and its std::function members are built once and outlive every row.
  static const Break breaks[] = {
      {"the first folder's NameRef to an entry past the pool",
       [](ArchiveImage& a) {
         // Patches a's four-byte name field, the first record the walk reads.
         PatchFolder(a, 0, kFolderNameAt,
                     MakeNameRef(static_cast<uint32_t>(a.layout.poolEntries.size()), 0), 4);
       }},
      {"a folder NameRef to an entry past the pool, at depth",
       [](ArchiveImage& a) {
         PatchFolder(a, 2, kFolderNameAt,
                     MakeNameRef(static_cast<uint32_t>(a.layout.poolEntries.size()), 0), 4);
       }},
      {"the first folder's NameRef at offset 0xFFFF",
       [](ArchiveImage& a) {
         PatchFolder(a, 0, kFolderNameAt,
                     MakeNameRef(NameRefEntry(a.layout.folders[0].name), 0xFFFF), 4);
       }},
      {"a first child past the end of the table",
       [](ArchiveImage& a) { PatchFolder(a, 1, kFirstChildAt, 4, 2); }},
      {"a next sibling past the end of the table",
       [](ArchiveImage& a) { PatchFolder(a, 0, kNextSiblingAt, 0xFFFF, 2); }},
      {"a sibling that links to itself",
       [](ArchiveImage& a) { PatchFolder(a, 1, kNextSiblingAt, 1, 2); }},
      {"a child that links to its parent",
       [](ArchiveImage& a) { PatchFolder(a, 2, kFirstChildAt, 1, 2); }},
  };
  // The rows' texts, made once: they live as long as the program.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> texts;
    for (const Break& b : breaks) {
      for (const bool tree : {false, true}) {
        texts.push_back(std::string(b.what) +
                        (tree ? ", with the folder-tree option" : ", the file behind it"));
      }
    }
    return texts;
  }();
  std::vector<HostileArchive> rows;
  size_t row = 0;
  for (const Break& b : breaks) {
    for (const bool tree : {false, true}) {
      // Copied so that each row's factory holds its own copy of the break.
      const std::function<void(ArchiveImage&)> change = b.change;
      rows.push_back(
          {names[row++].c_str(), [tree, change] { return FileBehindTheTree(tree, change); }});
    }
  }
  return rows;
}

std::vector<HostileArchive> HostileCounts() {
  return {
      {"poolCount 65535 in a small archive",
       [] {
         ArchiveImage a = Build();
         // Raises the 16-bit pool count at poolOffset while the entries stay as written.
         PutU16(a.bytes, a.layout.poolOffset, 0xFFFF);
         return a;
       }},
      {"folderCount 65535 with a run of three records",
       [] {
         ArchiveImage a = Build();
         // The folder count is the 16-bit value at the start of the folder table.
         PutU16(a.bytes, a.layout.folderTableOffset, 0xFFFF);
         return a;
       }},
      {"fileCount whose table size overflows 32 bits",
       [] {
         ArchiveImage a = Build();
         // The file count is the 32-bit value at the start of the file table. This count times the
         // record size does not fit in 32 bits.
         PutU32(a.bytes, a.layout.fileTableOffset, 0x06666667);
         return a;
       }},
      {"fileCount of a million with a run of two records",
       [] {
         ArchiveImage a = Build();
         PutU32(a.bytes, a.layout.fileTableOffset, 1000000);
         return a;
       }},
      {"fileCount 2 with framedTotal 0",
       [] {
         ArchiveImage a = Build();
         // Offset 4 of the file table header is the run size, the same field FileTableBomb writes.
         PutU32(a.bytes, a.layout.fileTableOffset + 4, 0);
         return a;
       }},
      {"a file table that decodes to fewer records than fileCount",
       [] {
         ArchiveImage a = Build();
         // Asks for three records while the run decodes to two.
         PutU32(a.bytes, a.layout.fileTableOffset, 3);
         return a;
       }},
      {"framedTotal past the end of the file",
       [] {
         ArchiveImage a = Build();
         PutU32(a.bytes, a.layout.fileTableOffset + 4, 0x7FFFFFFF);
         return a;
       }},
      {"a chunk word of the file table announcing more bytes than the archive holds",
       [] {
         ArchiveImage a = Build([](ArchiveDescription& d) {
           for (FileEntry& f : d.files) f.data.clear();  // the table ends the archive
         });
         // Overwrites the first chunk word of the file run with a stored chunk that claims 0x7FFF
         // bytes.
         StoreChunkWord(&a.bytes[a.layout.fileRun.offset], ChunkWord{true, 0x7FFF});
         return a;
       }},
      {"64 name-pool entries that no record names, of 65535 bytes each from about 300",
       [] { return NamePoolBomb(64, false); }},
      {"64 name-pool entries that no record names, of 65535 bytes each from about 300, keyed",
       [] { return NamePoolBomb(64, true); },
       {},
       "k\n"},
      {"a file table of 100000 records alike, 4 MB from about 20 KB",
       [] { return FileTableBomb(100000); }},
      {"a chunk word of file data announcing more bytes than the archive holds",
       [] {
         ArchiveImage a = Build();
         const RunLayout& data = a.layout.fileData[1];
         // fileData[1] is deep.txt's run. Its first word claims 0x7FFF stored bytes, and
         // packedSize is raised to the word plus those bytes, so the record agrees with the word
         // and only the archive is too short.
         StoreChunkWord(&a.bytes[data.offset], ChunkWord{true, 0x7FFF});
         PatchFile(a, 1, kPackedSizeAt, kChunkWordSize + 0x7FFF);
         return a;
       },
       {"fine.txt", "a"}},
  };
}

std::vector<HostileArchive> HostileHeaderAndData() {
  return {
      {"headerLength pointing before the start of the file",
       [] {
         ArchiveImage a = Build();
         // Writes a 32-bit value with its top bit set at byte 6 of the archive, the field the row
         // calls headerLength.
         PutU32(a.bytes, 6, 0x80000010);
         return a;
       }},
      {"a trailer of 0xFFFFFFFF", [] { return Build(); }, {}, "", 3, 0xFFFFFFFF},
      {"a trailer past the end of the file", [] { return Build(); }, {}, "", 3, 0x7FFFFFF0},
      {"an unchunked originalSize of 4 GiB on a tiny file",
       [] {
         // Unchunked data, whose originalSize then claims 0xFFFFFFFF bytes for four real ones.
         ArchiveImage a = Build([](ArchiveDescription& d) { d.dataForm = DataForm::kUnchunked; });
         PatchFile(a, 1, kOriginalSizeAt, 0xFFFFFFFF);
         return a;
       },
       {"fine.txt", "a"}},
      {"an unchunked originalSize of 4 GiB on a tiny file, keyed",
       [] {
         ArchiveImage a = Build([](ArchiveDescription& d) {
           d.dataForm = DataForm::kUnchunked;
           d.key = "k";
         });
         PatchFile(a, 1, kOriginalSizeAt, 0xFFFFFFFF);
         return a;
       },
       {"fine.txt", "a"},
       "k\n"},
      {"a chunked packedSize of 4 GiB less one, keyed",
       [] {
         ArchiveImage a = Build([](ArchiveDescription& d) { d.key = "k"; });
         PatchFile(a, 1, kPackedSizeAt, 0xFFFFFFFF);
         return a;
       },
       {"fine.txt", "a"},
       "k\n"},
      {"an encrypted run whose length is not a multiple of 16 (the archive ends inside it)",
       [] {
         ArchiveImage a = Build([](ArchiveDescription& d) {
           d.key = "k";
           d.files[1].data = Bytes(100, 'd');
         });
         // Cuts the archive 37 bytes into deep.txt's 100 data bytes, so the end falls inside the
         // encrypted run.
         a.bytes.resize(a.layout.fileData[1].offset + 37);
         return a;
       },
       {"fine.txt", "a"},
       "k\n"},
      {"an unchunked encrypted run that ends inside a block",
       [] {
         ArchiveImage a = Build([](ArchiveDescription& d) {
           d.key = "k";
           d.dataForm = DataForm::kUnchunked;
           d.files[1].data = Bytes(100, 'd');
         });
         a.bytes.resize(a.layout.fileData[1].offset + 37);
         return a;
       },
       {"fine.txt", "a"},
       "k\n"},
      {"packedSize one less than the chunks",
       [] {
         ArchiveImage a = Build();
         // One byte fewer than the record's true packedSize.
         PatchFile(a, 1, kPackedSizeAt, a.layout.files[1].packedSize - 1);
         return a;
       },
       {"fine.txt", "a"}},
      {"packedSize one more than the chunks",
       [] {
         ArchiveImage a = Build();
         PatchFile(a, 1, kPackedSizeAt, a.layout.files[1].packedSize + 1);
         return a;
       },
       {"fine.txt", "a"}},
      {"packedSize one less than the chunks, keyed",
       [] {
         ArchiveImage a = Build([](ArchiveDescription& d) { d.key = "k"; });
         PatchFile(a, 1, kPackedSizeAt, a.layout.files[1].packedSize - 1);
         return a;
       },
       {"fine.txt", "a"},
       "k\n"},
      {"packedSize 17 more than the chunks, keyed",
       [] {
         ArchiveImage a = Build([](ArchiveDescription& d) { d.key = "k"; });
         PatchFile(a, 1, kPackedSizeAt, a.layout.files[1].packedSize + 17);
         return a;
       },
       {"fine.txt", "a"},
       "k\n"},
      {"a dataOffset of 2 GiB",
       [] {
         ArchiveImage a = Build();
         PatchFile(a, 1, kDataOffsetAt, 0x80000000);
         return a;
       },
       {"fine.txt", "a"}},
      {"a dataOffset past the end of the file",
       [] {
         ArchiveImage a = Build();
         PatchFile(a, 1, kDataOffsetAt, 0x10000000);
         return a;
       },
       {"fine.txt", "a"}},
      // Records that share data make a small archive extract to any size.
      {"two files sharing one data region",
       [] {
         ArchiveImage a = Build();
         // Both records now name fine.txt's data region.
         PatchFile(a, 1, kDataOffsetAt, a.layout.files[0].dataOffset);
         return a;
       }},
      {"a file whose data begins inside the data before it, keyed",
       [] {
         ArchiveImage a = Build([](ArchiveDescription& d) {
           d.key = "k";
           d.files[0].data = Bytes(100, 'f');
         });
         // fine.txt holds 100 bytes, so 16 bytes in lies inside its data.
         PatchFile(a, 1, kDataOffsetAt, a.layout.files[0].dataOffset + 16);
         return a;
       },
       {},
       "k\n"},
  };
}

std::vector<HostileArchive> HostileCatalogues() {
  // Input lines: the plain sample reads only the password, and the keyed one reads the key first.
  // `password` keeps its terminating zero for PasswordBlock.
  const std::string plain = "pw\n";
  const std::string keyed = "key\npw\n";
  const Bytes password = {'p', 'w', 0};
  return {
      {"plain entry decodes past its decodedSize",
       BrokenSample(false,
                    [](ArchiveImage& a) {
                      const PoolEntryLayout& e = a.layout.poolEntries[0];
                      // Declares one byte less than the entry's chunks decode to.
                      PutU16(a.bytes, e.offset, static_cast<uint16_t>(e.decodedSize - 1));
                    }),
       {},
       plain},
      {"keyed entry decodes past its decodedSize",
       BrokenSample(true,
                    [](ArchiveImage& a) {
                      const PoolEntryLayout& e = a.layout.poolEntries[1];
                      PutU16(a.bytes, e.offset, static_cast<uint16_t>(e.decodedSize - 1));
                    }),
       {},
       keyed},
      {"keyed entry's chunks run past its framedSize (same ciphertext)",
       BrokenSample(true,
                    [](ArchiveImage& a) {
                      const PoolEntryLayout& e = a.layout.poolEntries[0];
                      EXPECT_NE(e.run.framedSize % 16, 1u);
                      // Lowers the framed size by one while the encrypted bytes stay as they are.
                      PutU16(a.bytes, e.offset + 2, static_cast<uint16_t>(e.run.framedSize - 1));
                    }),
       {},
       keyed},
      {"keyed entry with framedSize 0 but decodedSize > 0",
       BrokenSample(
           true, [](ArchiveImage& a) { PutU16(a.bytes, a.layout.poolEntries[0].offset + 2, 0); }),
       {},
       keyed},
      {"folder run decodes past folderCount x 10",
       BrokenSample(false,
                    [](ArchiveImage& a) {
                      // One record fewer than the run holds.
                      PutU16(a.bytes, a.layout.folderTableOffset,
                             static_cast<uint16_t>(a.layout.folders.size() - 1));
                    }),
       {},
       plain},
      {"file run decodes past fileCount x 40",
       BrokenSample(false,
                    [](ArchiveImage& a) {
                      PutU32(a.bytes, a.layout.fileTableOffset,
                             static_cast<uint32_t>(a.layout.files.size() - 1));
                    }),
       {},
       plain},
      {"fileCount 0 with a run",
       BrokenSample(true, [](ArchiveImage& a) { PutU32(a.bytes, a.layout.fileTableOffset, 0); }),
       {},
       keyed},
      {"fileCount 0xFFFFFFFF: the table size overflows",
       BrokenSample(false,
                    [](ArchiveImage& a) { PutU32(a.bytes, a.layout.fileTableOffset, 0xFFFFFFFF); }),
       {},
       plain},
      {"fileCount 0x06666667: 40 bytes more than 32 bits",
       BrokenSample(true,
                    [](ArchiveImage& a) { PutU32(a.bytes, a.layout.fileTableOffset, 0x06666667); }),
       {},
       keyed},
      {"password block of 32769 bytes",
       BrokenSample(false,
                    [=](ArchiveImage& a) {
                      // PasswordBlock(5, password) with no filler is a block whose length matches
                      // its chunk, as the row with a chunk longer than its block shows. Filling
                      // with length - 5 bytes keeps the declared and real sizes equal, so only the
                      // length itself is on trial. The splice moves everything behind the block.
                      Splice(a.bytes, a.layout.passwordOffset, a.layout.folderTableOffset,
                             PasswordBlock(32769, password, 32769 - 5));
                    }),
       {},
       plain},
      {"password block of 65535 bytes",
       BrokenSample(true,
                    [=](ArchiveImage& a) {
                      Splice(a.bytes, a.layout.passwordOffset, a.layout.folderTableOffset,
                             PasswordBlock(65535, password, 65535 - 5));
                    }),
       {},
       keyed},
      {"password block of exactly 32768 bytes is fine (the data behind it moved: its file is "
       "broken)",
       BrokenSample(false,
                    [=](ArchiveImage& a) {
                      // The same kind of block one byte smaller, which the row expects to be
                      // accepted.
                      Splice(a.bytes, a.layout.passwordOffset, a.layout.folderTableOffset,
                             PasswordBlock(32768, password, 32768 - 5));
                    }),
       {"one"},
       plain,
       3,
       {},
       0},
      {"password chunk longer than its block",
       BrokenSample(false,
                    [=](ArchiveImage& a) {
                      Bytes block = PasswordBlock(5, password);
                      // Declares four bytes for a block whose chunk takes five.
                      PutU16(block, 0, 4);
                      Splice(a.bytes, a.layout.passwordOffset, a.layout.folderTableOffset, block);
                    }),
       {},
       plain},
      {"password block with no chunk data",
       BrokenSample(true,
                    [](ArchiveImage& a) {
                      Splice(a.bytes, a.layout.passwordOffset, a.layout.folderTableOffset,
                             Bytes{2, 0, 0x80, 0x01});
                    }),
       {},
       keyed},
      {"password block of 0 bytes",
       BrokenSample(
           false,
           [](ArchiveImage& a) {
             // A block whose length field is 0, with nothing after it.
             Splice(a.bytes, a.layout.passwordOffset, a.layout.folderTableOffset, Bytes{0, 0});
           }),
       {},
       plain},
      {"decoded password without a zero byte",
       BrokenSample(false,
                    [](ArchiveImage& a) {
                      Splice(a.bytes, a.layout.passwordOffset, a.layout.folderTableOffset,
                             PasswordBlock(4, Bytes{'p', 'w'}));
                    }),
       {},
       plain},
      {"folder run with a chunk that does not decode",
       BrokenSample(false,
                    [](ArchiveImage& a) {
                      // The first chunk spans its word plus its length. Replacing it with three
                      // bytes moves the rest of the folder run and everything behind it.
                      const uint32_t at = a.layout.folderRun.offset;
                      const uint32_t first = kChunkWordSize + a.layout.folderRun.chunks[0].length;
                      // A coded chunk of one byte that does not decode.
                      Splice(a.bytes, at, at + first, Bytes{0x00, 0x01, 0x42});
                    }),
       {},
       plain},
  };
}

std::vector<HostileArchive> AllHostileArchives() {
  std::vector<HostileArchive> all;
  // Each group is called in turn, and its rows are appended in that order.
  for (auto group : {HostileNames, HostileFolderTrees, HostileFolderTreesBothWays, HostileCounts,
                     HostileHeaderAndData, HostileCatalogues, TamperedArchives}) {
    std::vector<HostileArchive> rows = group();
    all.insert(all.end(), rows.begin(), rows.end());
  }
  return all;
}

std::vector<uint8_t> HostileFile(const HostileArchive& row, const std::vector<uint8_t>& stub,
                                 ArchiveImage* image) {
  *image = row.archive();
  // Checks are refreshed only when the image keeps its built size, as with patches in place. Rows
  // that insert, splice or truncate are left without a refresh.
  if (image->bytes.size() == image->layout.size) RefreshChecks(*image);
  // Without a trailer, the stub and the image are joined by AppendToStub.
  if (!row.trailer) return AppendToStub(stub, *image);
  Bytes bytes = stub;
  bytes.insert(bytes.end(), image->bytes.begin(), image->bytes.end());
  // The trailer takes the last kTrailerSize bytes, with the row's value stored in them by
  // StoreU32.
  bytes.resize(bytes.size() + kTrailerSize);
  StoreU32(bytes.data() + bytes.size() - kTrailerSize, *row.trailer);
  return bytes;
}

}  // namespace qxtest
