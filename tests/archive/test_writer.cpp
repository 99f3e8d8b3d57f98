// SPDX-License-Identifier: BSD-2-Clause
// The archive writer on its own: header, name pool packing, folder table
// links, the four forms of file data read back with the stub's decoder and
// cipher, determinism, and the limits it refuses.
#include <stdint.h>
#include <string.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/archive_test_util.h"
#include "cipher/cipher.h"
#include "codec/fldc4.h"
#include "format/extension.h"
#include "format/format.h"
#include "support/codec_model.h"
#include "support/crc_reference.h"
#include "support/test_data.h"
#include "support/writer_hooks.h"
#include "toolkit/encryptor.h"
#include "toolkit/writer.h"

namespace {

// Text that the coder shrinks, so that coded chunks appear.
Bytes Compressible(size_t size) {
  // Each byte i is kText[i % kText.size()], so any size gives the same short phrase over and over,
  // which the coder can shrink into coded chunks.
  static const std::string kText = "the quick brown fox jumps over the lazy dog; ";
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(kText[i % kText.size()]);
  return b;
}

using qxtest::Noise;

// Reads file `index` back the way the stub's data streams do, with the
// stub's own decoder and cipher, and checks its framing against the layout.
Bytes ReadBack(const ArchiveImage& image, size_t index, const std::optional<std::string>& key) {
  // The record and its data run share the file's index in the layout, so both describe the same
  // file.
  const FileRecord& r = image.layout.files[index];
  const RunLayout& place = image.layout.fileData[index];
  // An empty file stores no bytes at all, even with a key, so there is nothing to decrypt or
  // decode and the result is the empty file.
  if (r.packedSize == 0) {
    EXPECT_EQ(place.sealedSize, 0u);
    return {};
  }
  const bool chunked = IsChunked(r);
  // What the cipher covers: for chunked data, the whole framed run of chunk words and chunk bytes
  // (packedSize); for unchunked data, just the file's original bytes.
  const uint32_t plainSize = chunked ? r.packedSize : r.originalSize;
  // With a key the sealed bytes round up to a whole 16-byte block, e.g. 17 plain bytes take 32, 16
  // stay 16 and 1 takes 16; without a key nothing is added.
  const uint32_t stored = key ? RoundUp16(plainSize) : plainSize;
  EXPECT_EQ(place.offset, r.dataOffset);
  EXPECT_EQ(place.sealedSize, stored);
  // For unchunked data, packedSize counts the fill too, so a keyed 17-byte file has packedSize 32
  // and originalSize 17.
  if (!chunked) {
    EXPECT_EQ(r.packedSize, stored);
  }
  // The sum is done in 64 bits, so a dataOffset near 2^32 cannot wrap around and pass the bounds
  // check.
  if (uint64_t{r.dataOffset} + stored > image.bytes.size()) {
    ADD_FAILURE() << "data past the archive's end";
    return {};
  }
  const uint8_t* at = image.bytes.data() + r.dataOffset;
  // Without a key this copy already holds the plain bytes; with a key it is overwritten by the
  // decryption below.
  Bytes plain(at, at + stored);
  if (key) {
    KeySchedule schedule;
    // The schedule comes from the key's bytes and its length; 0 is taken as success.
    EXPECT_EQ(DeriveKeySchedule(reinterpret_cast<const uint8_t*>(key->data()), &schedule,
                                static_cast<int32_t>(key->size())),
              0);
    uint8_t chain[16];
    // Each file's decryption here starts from a chain seeded with CheckConstant, not from whatever
    // the previous file left behind.
    SeedChain(CheckConstant, sizeof CheckConstant, chain);
    uint32_t out = 0;
    // The decryptor reports in `out` how many bytes it produced, which must be every sealed byte.
    CbcDecrypt(at, plain.data(), stored, &out, &schedule, chain);
    EXPECT_EQ(out, stored);
    // The fill between the plain size and the block boundary must be zero bytes, not leftovers.
    for (uint32_t i = plainSize; i < stored; ++i) EXPECT_EQ(plain[i], 0) << "padding byte " << i;
  }
  if (!chunked) {
    // Unchunked data drops its fill here: the result is exactly originalSize bytes.
    plain.resize(r.originalSize);
    return plain;
  }
  Bytes file;
  // One chunk never decodes to more than kChunkMaxSize bytes, so this buffer takes any chunk's
  // output.
  std::vector<uint8_t> scratch(kChunkMaxSize);
  // Each file gets a fresh model, so one file's decoding cannot depend on another's.
  const auto model = NewCodecModel();
  size_t chunk = 0;
  // The loop walks the framed run: a chunk word, then that many chunk bytes, until packedSize is
  // used up exactly; `chunk` counts the chunks for the check at the end.
  for (uint32_t position = 0; position < r.packedSize; ++chunk) {
    // A run whose remaining bytes cannot hold a whole chunk word is malformed; the walk stops
    // rather than read past it.
    if (r.packedSize - position < kChunkWordSize) {
      ADD_FAILURE() << "a chunk word crosses packedSize";
      break;
    }
    const ChunkWord word = ParseChunkWord(plain.data() + position);
    // The subtraction cannot underflow, because the check above left at least kChunkWordSize
    // bytes.
    if (r.packedSize - position - kChunkWordSize < word.length) {
      ADD_FAILURE() << "a chunk crosses packedSize";
      break;
    }
    // The layout's chunk list is compared only while it has an entry for this chunk; a mismatch in
    // the count shows up at the end instead.
    if (chunk < place.chunks.size()) {
      EXPECT_EQ(place.chunks[chunk].offset, position);
      EXPECT_EQ(place.chunks[chunk].length, word.length);
      EXPECT_EQ(place.chunks[chunk].stored, word.stored);
    }
    uint16_t got = 0;
    // With the stored flag set the decoder copies the bytes through; either way it reports the
    // plain size in `got` and returns 0 on success.
    EXPECT_EQ(DecodeBlock(model.get(), plain.data() + position + kChunkWordSize, scratch.data(),
                          word.length, &got, word.stored ? 1 : 0),
              0);
    if (chunk < place.chunks.size()) {
      EXPECT_EQ(place.chunks[chunk].plainSize, got);
    }
    file.insert(file.end(), scratch.begin(), scratch.begin() + got);
    // The next chunk word starts right behind this chunk's bytes.
    position += kChunkWordSize + word.length;
  }
  // The layout must list exactly as many chunks as the run holds, no more and no fewer.
  EXPECT_EQ(chunk, place.chunks.size());
  return file;
}

class WriterTest : public ::testing::Test {};

TEST_F(WriterTest, HeaderRegion) {
  struct Case {
    std::optional<std::string> key;
    std::optional<std::string> password;
    bool tree;
    uint32_t extra;
    uint8_t flags;
  };
  // Every row has 0x50; the two rows with both a key and a folder tree add 0x08, and a password
  // adds 0x80 even when it is empty (set but "").
  const Case cases[] = {
      {{}, {}, false, 0, 0x50},
      {"k", {}, true, 0, 0x58},
      {{}, "pw", false, 7, 0xD0},
      {"0123456789abcdef", "", true, 3, 0xD8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.flags));
    ArchiveDescription d;
    // Without the extension, the header region is just the fixed header, the key-check block when
    // keyed, and the extra bytes.
    d.extension = false;
    d.key = c.key;
    d.password = c.password;
    d.createFolderTree = c.tree;
    d.extraHeaderBytes = c.extra;
    const ArchiveImage image = BuildArchive(d);
    const Bytes& b = image.bytes;
    const ArchiveHeader h = ParseArchiveHeader(b.data());
    EXPECT_EQ(h.flags, c.flags);
    EXPECT_EQ(h.options1 & kOptions1FolderTree, c.tree ? kOptions1FolderTree : 0);
    EXPECT_EQ(h.options2 & kOptions2FolderTree, c.tree ? kOptions2FolderTree : 0);
    EXPECT_EQ(b[4], 'Q');
    EXPECT_EQ(b[5], 'X');
    // The key-check block follows the fixed header only when a key is set; the extra header bytes
    // come after both.
    const uint32_t fixed = kArchiveHeaderSize + (c.key ? kKeyCheckBlockSize : 0);
    EXPECT_EQ(h.headerLength, fixed + c.extra);
    EXPECT_EQ(image.layout.poolOffset, h.headerLength);
    // The extra header bytes are zero fill right up to the name pool.
    for (uint32_t i = fixed; i < h.headerLength; ++i) EXPECT_EQ(b[i], 0);
    if (c.key) {
      uint8_t block[16];
      MakeKeyCheckBlock(reinterpret_cast<const uint8_t*>(c.key->data()), c.key->size(), block);
      // The key-check block takes bytes 10 to 25, the same 16 bytes MakeKeyCheckBlock gives for
      // that key.
      EXPECT_EQ(Bytes(b.begin() + 10, b.begin() + 26), Bytes(block, block + 16));
    }
  }
}

using qxtest::BitwiseCrc32;

// The header extension byte for byte: right behind the fixed header (and
// key-check block), records 1 to 4 in order, the catalogue's CRC over
// exactly its bytes, each file's over the bytes its data takes (ciphertext
// when keyed, nothing for an empty file), the modes, the writer's name, and
// the extra header bytes behind it all.
TEST_F(WriterTest, HeaderExtension) {
  for (const bool keyed : {false, true}) {
    for (const DataForm form : {DataForm::kChunked, DataForm::kUnchunked}) {
      SCOPED_TRACE(::testing::Message() << (keyed ? "keyed" : "plain") << ", "
                                        << (form == DataForm::kChunked ? "chunked" : "unchunked"));
      ArchiveDescription d;
      if (keyed) d.key = "key";
      // A password is set in every pass, so the header always carries one, while the key and data
      // form vary.
      d.password = "pw";
      d.dataForm = form;
      d.writer = "qxpack 9.8.7";
      d.extraHeaderBytes = 5;
      d.folders = {{"dir"}};
      d.files = {{"text", 0, Compressible(70000)},
                 {"empty", -1},
                 {"noise", -1, Noise(333, 4)},
                 {"tool", 0, Bytes{1, 2, 3}}};
      // Modes from 0 up to 07777, the largest the writer takes, show that each is stored as it is
      // given.
      d.files[0].mode = 0640;
      d.files[1].mode = 0;
      d.files[2].mode = 07777;
      d.files[3].mode = 0755;
      const ArchiveImage image = BuildArchive(d);
      const Bytes& b = image.bytes;
      const ArchiveLayout& l = image.layout;
      const uint32_t fixed = kArchiveHeaderSize + (keyed ? kKeyCheckBlockSize : 0);
      // Each record has a 6-byte head (2-byte tag, 4-byte length): catalogue 8 bytes, four 4-byte
      // CRCs, four 2-byte modes, and the 12-byte writer's name, which makes 68 bytes.
      const uint32_t bodyLength = 6 + 8 + 6 + 4 * 4 + 6 + 2 * 4 + 6 + 12;
      ASSERT_EQ(l.extension.offset, fixed);
      // The extension starts with "QXE1" and a 4-byte body length, 8 bytes before the records, so
      // it takes 76 bytes here.
      EXPECT_EQ(l.extension.size, 8 + bodyLength);
      EXPECT_EQ(l.header.headerLength, fixed + 8 + bodyLength + 5);
      EXPECT_EQ(l.poolOffset, l.header.headerLength);
      EXPECT_EQ(Bytes(b.begin() + fixed, b.begin() + fixed + 4), ToBytes("QXE1"));
      EXPECT_EQ(GetU32(b, fixed + 4), bodyLength);
      uint32_t at = fixed + 8;
      // The lambda reads a record head at `at`, moves `at` past the whole record and returns where
      // its content starts, so the records must be checked in their stored order.
      auto record = [&](uint16_t tag, uint32_t length) {
        EXPECT_EQ(GetU16(b, at), tag);
        EXPECT_EQ(GetU32(b, at + 2), length);
        at += 6;
        const uint32_t content = at;
        at += length;
        return content;
      };
      // Record 1 holds the catalogue's byte count from the pool's start to its end, then the CRC
      // of exactly those bytes.
      const uint32_t catalogue = record(1, 8);
      EXPECT_EQ(catalogue, l.extension.catalogueCheck);
      EXPECT_EQ(GetU32(b, catalogue), l.catalogueEnd - l.poolOffset);
      EXPECT_EQ(GetU32(b, catalogue + 4),
                BitwiseCrc32(b.data() + l.poolOffset, l.catalogueEnd - l.poolOffset));
      const uint32_t checks = record(2, 16);
      EXPECT_EQ(checks, l.extension.dataChecks);
      for (uint32_t i = 0; i < 4; ++i) {
        const RunLayout& data = l.fileData[i];
        // The sealed size is 0 for an empty file; otherwise it is the framed run (chunked) or the
        // original size (unchunked), rounded up to 16 only with a key.
        EXPECT_EQ(
            data.sealedSize,
            l.files[i].packedSize == 0 ? 0
            : keyed
                ? RoundUp16(IsChunked(l.files[i]) ? l.files[i].packedSize : l.files[i].originalSize)
                : (IsChunked(l.files[i]) ? l.files[i].packedSize : l.files[i].originalSize));
        // Each file's CRC covers the bytes as stored, so a keyed archive checks its ciphertext.
        EXPECT_EQ(GetU32(b, checks + 4 * i), BitwiseCrc32(b.data() + data.offset, data.sealedSize))
            << i;
      }
      // The empty file has no bytes, and the CRC-32 of no bytes is 0.
      EXPECT_EQ(GetU32(b, checks + 4), 0u);  // the empty file
      const uint32_t modes = record(3, 8);
      EXPECT_EQ(modes, l.extension.unixModes);
      EXPECT_EQ(GetU16(b, modes), 0640);
      EXPECT_EQ(GetU16(b, modes + 2), 0);
      EXPECT_EQ(GetU16(b, modes + 4), 07777);
      EXPECT_EQ(GetU16(b, modes + 6), 0755);
      const uint32_t writer = record(4, 12);
      EXPECT_EQ(writer, l.extension.writer);
      EXPECT_EQ(Bytes(b.begin() + writer, b.begin() + writer + 12), ToBytes("qxpack 9.8.7"));
      // The records must end exactly where the extension's size says, with no gap or overlap.
      EXPECT_EQ(at, fixed + l.extension.size);
      // The 5 extra header bytes come after the extension, not before it, and are zero.
      EXPECT_EQ(Bytes(b.begin() + at, b.begin() + l.poolOffset), Bytes(5, 0));
      // Every file reads back whole behind the moved catalogue.
      for (size_t i = 0; i < d.files.size(); ++i)
        EXPECT_EQ(ReadBack(image, i, d.key), d.files[i].data);
    }
  }
}

// Without a writer's name there is no tag 4; without files, tags 2 and 3 are
// empty. RefreshChecks puts the checks of changed bytes in place.
TEST_F(WriterTest, ExtensionWithoutWriterOrFilesAndRefreshedChecks) {
  ArchiveDescription d;
  ArchiveImage image = BuildArchive(d);
  // A default description still gets the extension: a 14-byte catalogue record and empty records 2
  // and 3 (6-byte heads only), and no record 4 without a writer's name.
  EXPECT_EQ(image.layout.extension.size, 8u + 14 + 6 + 6);
  EXPECT_EQ(image.layout.extension.writer, 0u);
  EXPECT_EQ(GetU32(image.bytes, image.layout.extension.offset + 4), 14u + 6 + 6);

  d.files = {{"f", -1, Bytes(100, 'x')}};
  image = BuildArchive(d);
  // The copy keeps the old checks for comparison once the bytes below are changed.
  const ArchiveImage original = image;
  // One bit of the file's data and one of the name pool are flipped, so both the data CRC and the
  // catalogue CRC go stale.
  image.bytes[image.layout.fileData[0].offset + 5] ^= 1;
  image.bytes[image.layout.poolOffset + 3] ^= 1;
  // RefreshChecks recomputes both records from the changed bytes; the checks move with the data
  // rather than undoing the change.
  RefreshChecks(image);
  const uint32_t checks = image.layout.extension.dataChecks;
  EXPECT_NE(GetU32(image.bytes, checks), GetU32(original.bytes, checks));
  EXPECT_EQ(GetU32(image.bytes, checks),
            BitwiseCrc32(image.bytes.data() + image.layout.fileData[0].offset,
                         image.layout.fileData[0].sealedSize));
  const uint32_t catalogue = image.layout.extension.catalogueCheck;
  EXPECT_EQ(GetU32(image.bytes, catalogue + 4),
            BitwiseCrc32(image.bytes.data() + image.layout.poolOffset,
                         image.layout.catalogueEnd - image.layout.poolOffset));
  // One byte more than the layout's size means the image no longer matches its layout, and
  // refreshing is refused with std::logic_error.
  image.bytes.push_back(0);  // the layout no longer fits
  EXPECT_THROW(RefreshChecks(image), std::logic_error);
}

// Names fill entries in order and never straddle two; a repeated name is
// stored once.
TEST_F(WriterTest, NamePoolEntries) {
  ArchiveDescription d;
  // With 8-byte entries: "abc\0" takes 4 bytes of entry 0; "defg\0" needs 5 of the 4 left, so it
  // opens entry 1; "hi\0" fills entry 1 to 8 bytes; "abc" reuses entry 0.
  d.poolEntryLimit = 8;
  d.folders = {{"abc"}, {"defg", 0}};
  d.files = {{"hi", 1}, {"abc", -1}};
  const ArchiveImage image = BuildArchive(d);
  const ArchiveLayout& l = image.layout;
  ASSERT_EQ(l.poolEntries.size(), 2u);
  EXPECT_EQ(GetU16(image.bytes, l.poolOffset), 2);
  EXPECT_EQ(l.poolEntries[0].decodedSize, 4);  // "abc\0"; "defg\0" no longer fits
  EXPECT_EQ(l.poolEntries[1].decodedSize, 8);  // "defg\0hi\0"
  EXPECT_EQ(l.folders[0].name, MakeNameRef(0, 0));
  EXPECT_EQ(l.folders[1].name, MakeNameRef(1, 0));
  // "hi" begins behind "defg\0", at byte 5 of entry 1.
  EXPECT_EQ(l.files[0].name, MakeNameRef(1, 5));
  EXPECT_EQ(l.files[1].name, MakeNameRef(0, 0));
  for (const PoolEntryLayout& e : l.poolEntries) {
    // Each entry starts with its decoded size and then its framed size, both 16-bit.
    EXPECT_EQ(GetU16(image.bytes, e.offset), e.decodedSize);
    EXPECT_EQ(GetU16(image.bytes, e.offset + 2), e.run.framedSize);
  }
}

// Pre-order with first-child and next-sibling links; the description's
// order of siblings is kept, whatever order the folders are listed in.
TEST_F(WriterTest, FolderTreeLinks) {
  ArchiveDescription d;
  // a, b; a/c, a/d; b/e; a/c/f
  d.folders = {{"a"}, {"b"}, {"c", 0}, {"d", 0}, {"e", 1}, {"f", 2}};
  d.folders[4].folderId = 100;
  const ArchiveImage image = BuildArchive(d);
  const ArchiveLayout& l = image.layout;
  // Table order: a c f d b e.
  EXPECT_EQ(l.folderTableIndex, (std::vector<uint16_t>{0, 4, 1, 3, 5, 2}));
  struct Link {
    uint16_t id, next, child;
  };
  // In table order: identifiers default to the description index plus one (a 1, c 3, f 6, d 4, b
  // 2) unless set, like e's 100; links are table positions, with 0 for none.
  const Link expected[] = {{1, 4, 1}, {3, 3, 2}, {6, 0, 0}, {4, 0, 0}, {2, 0, 5}, {100, 0, 0}};
  ASSERT_EQ(l.folders.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(l.folders[i].folderId, expected[i].id);
    EXPECT_EQ(l.folders[i].nextSibling, expected[i].next);
    EXPECT_EQ(l.folders[i].firstChild, expected[i].child);
  }
  // The folder table starts with the folder count, then the 16-bit spare word that holds the run's
  // framed size.
  EXPECT_EQ(GetU16(image.bytes, l.folderTableOffset), 6);
  EXPECT_EQ(GetU16(image.bytes, l.folderTableOffset + 2), l.folderRun.framedSize);
}

// The word the stub discards holds the run's framed size when that fits 16
// bits, else 0.
TEST_F(WriterTest, SpareWordOfALargeFolderTable) {
  ArchiveDescription d;
  d.storeOnly = true;
  // 6600 stored folder names make a framed run larger than 0xFFFF bytes, too large for the 16-bit
  // spare word.
  for (int i = 0; i < 6600; ++i) d.folders.push_back({"f" + std::to_string(i)});
  const ArchiveImage image = BuildArchive(d);
  ASSERT_GT(image.layout.folderRun.framedSize, 0xFFFFu);
  EXPECT_EQ(GetU16(image.bytes, image.layout.folderTableOffset + 2), 0);
}

TEST_F(WriterTest, FileDataInEveryForm) {
  struct Size {
    size_t size;
    bool noise;
  };
  // The sizes sit on and beside the 16-byte cipher block, the 1000-byte chunk size set below, and
  // 32768; noise gives data the coder cannot shrink.
  const Size sizes[] = {{0, false},    {1, false},     {15, true},   {16, true},
                        {17, false},   {1000, false},  {1001, true}, {32768, false},
                        {32769, true}, {70000, false}, {70001, true}};
  for (bool storeOnly : {false, true}) {
    for (const std::optional<std::string>& key :
         {std::optional<std::string>(), std::optional<std::string>("k3y")}) {
      for (DataForm form : {DataForm::kChunked, DataForm::kUnchunked}) {
        SCOPED_TRACE(::testing::Message() << "store " << storeOnly << " key " << key.has_value()
                                          << " chunked " << (form == DataForm::kChunked));
        ArchiveDescription d;
        d.key = key;
        d.storeOnly = storeOnly;
        // A chunk size of 1000 makes the larger files split into many chunks, and the last chunk
        // of a size like 1001 holds a single byte.
        d.chunkSize = 1000;
        d.dataForm = form;
        for (const Size& s : sizes) {
          FileEntry f;
          f.name = "f" + std::to_string(s.size);
          f.data = s.noise ? Noise(s.size, static_cast<uint32_t>(s.size)) : Compressible(s.size);
          d.files.push_back(f);
        }
        const ArchiveImage image = BuildArchive(d);
        bool coded = false;
        for (size_t i = 0; i < d.files.size(); ++i) {
          SCOPED_TRACE(d.files[i].name);
          const FileRecord& r = image.layout.files[i];
          EXPECT_EQ(r.originalSize, d.files[i].data.size());
          // The file's method holds kMethodChunked for chunked data and 0 for unchunked.
          EXPECT_EQ(r.method, form == DataForm::kChunked ? kMethodChunked : 0u);
          if (d.files[i].data.empty()) {
            EXPECT_EQ(r.packedSize, 0u);
          }
          EXPECT_EQ(ReadBack(image, i, key), d.files[i].data);
          for (const ChunkLayout& c : image.layout.fileData[i].chunks) {
            // No chunk decodes to more than the chosen chunk size.
            EXPECT_LE(c.plainSize, 1000u);
            coded |= !c.stored;
          }
        }
        // Coded chunks appear only when coding is allowed and the data is chunked; unchunked data
        // and store-only archives never code.
        EXPECT_EQ(coded, !storeOnly && form == DataForm::kChunked);
      }
    }
  }
}

TEST_F(WriterTest, PerFileFormAndMethodOverride) {
  ArchiveDescription d;
  d.dataForm = DataForm::kChunked;
  d.files.resize(3);
  d.files[0].name = "plain";
  d.files[0].form = DataForm::kUnchunked;
  d.files[1].name = "method";
  d.files[1].method = 0xABCD0200;  // bits 8-15 set: chunked, other bits kept
  d.files[2].name = "zero-method";
  d.files[2].method = 0xFFFF00FF;  // bits 8-15 clear: unchunked
  for (FileEntry& f : d.files) f.data = Compressible(3000);
  const ArchiveImage image = BuildArchive(d);
  EXPECT_FALSE(IsChunked(image.layout.files[0]));
  EXPECT_EQ(image.layout.files[1].method, 0xABCD0200u);
  EXPECT_TRUE(IsChunked(image.layout.files[1]));
  EXPECT_EQ(image.layout.files[2].method, 0xFFFF00FFu);
  EXPECT_FALSE(IsChunked(image.layout.files[2]));
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(ReadBack(image, i, {}), d.files[i].data);
}

ArchiveDescription Sample() {
  // A key, a password, nested folders, a file in no folder, an empty file, times and attributes:
  // enough to exercise most of the layout at once.
  ArchiveDescription d;
  d.key = "key";
  d.password = "pw";
  d.folders = {{"docs"}, {"img", 0}, {"src"}};
  d.files = {{"a.txt", 0, Compressible(5000)}, {"b.bin", 1, Noise(40000, 3)}, {"c", -1, {}}};
  d.files[0].writeTime = 1700000000;
  d.files[0].accessTime = 1700000001;
  d.files[1].attributes = 0x21;
  return d;
}

TEST_F(WriterTest, SameDescriptionSameBytes) {
  const ArchiveImage first = BuildArchive(Sample());
  EXPECT_EQ(BuildArchive(Sample()).bytes, first.bytes);
  ArchiveDescription other = Sample();
  // A key that differs in one letter must change the bytes, so the key reaches the output.
  other.key = "kez";
  EXPECT_NE(BuildArchive(other).bytes, first.bytes);
}

TEST_F(WriterTest, LayoutMatchesBytes) {
  const ArchiveImage image = BuildArchive(Sample());
  const ArchiveLayout& l = image.layout;
  const Bytes& b = image.bytes;
  EXPECT_EQ(l.size, b.size());
  // The password field is a 16-bit framed size followed directly by its chunk.
  EXPECT_EQ(GetU16(b, l.passwordOffset), l.passwordChunk.framedSize);
  EXPECT_EQ(l.passwordChunk.offset, l.passwordOffset + 2);
  // The catalogue is laid out back to back: password chunk, folder table, file table; the file
  // table starts with a 32-bit count and a 32-bit framed size.
  EXPECT_EQ(l.folderTableOffset, l.passwordChunk.offset + l.passwordChunk.framedSize);
  EXPECT_EQ(l.fileTableOffset, l.folderRun.offset + l.folderRun.framedSize);
  EXPECT_EQ(GetU32(b, l.fileTableOffset), 3u);
  EXPECT_EQ(GetU32(b, l.fileTableOffset + 4), l.fileRun.framedSize);
  EXPECT_EQ(l.catalogueEnd, l.fileRun.offset + l.fileRun.framedSize);
  EXPECT_GE(l.dataStart, l.catalogueEnd);
  EXPECT_EQ(l.files[0].dataOffset, l.dataStart);
  // File data follows in file order with no gap: each file starts where the previous file's sealed
  // bytes end.
  EXPECT_EQ(l.files[1].dataOffset, l.files[0].dataOffset + l.fileData[0].sealedSize);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(ReadBack(image, i, "key"), Sample().files[i].data);

  const Bytes stub = ToBytes("MZ-stub-bytes");
  const Bytes joined = AppendToStub(stub, image);
  // Joining adds a 4-byte trailer behind the archive, so the joined size is stub plus archive plus
  // 4.
  ASSERT_EQ(joined.size(), stub.size() + b.size() + 4);
  EXPECT_EQ(Bytes(joined.begin(), joined.begin() + stub.size()), stub);
  EXPECT_EQ(Bytes(joined.begin() + stub.size(), joined.end() - 4), b);
  // The trailer holds the stub's size, which is where the archive begins in the joined file (13
  // here).
  EXPECT_EQ(GetU32(joined, static_cast<uint32_t>(joined.size() - 4)), stub.size());
}

// A name is one path component that stays below the output root, under
// the rules of the system it is meant for.
TEST_F(WriterTest, NameRule) {
  // These names are refused under both rules: separators, drive prefixes, "." and "..", control
  // characters, C1 controls in UTF-8 or as single bytes, and an embedded zero byte.
  const std::string everywhere[] = {"",         "a/b",         "a\\b",
                                    "\\",       "/x",          "C:",
                                    "c:x",      "Z:\\",        "1:",
                                    ".",        "..",          "esc\x1b[2K",
                                    "\t",       "del\x7f",     "\x01",
                                    "cr\r",     "nel\xC2\x85", "csi\xC2\x9B[2K",
                                    "\xC2\x80", "c1\x85",      std::string("a\0b", 3)};
  const std::string windowsOnly[] = {"...",       " ",          ". .",         "CON",
                                     "nul.txt",   "Aux ",       "com1",        "LPT9.log",
                                     "CONIN$",    "conout$",    "CONOUT$.txt", "conin$ .log",
                                     "con.",      "nul  ",      "COM\xC2\xB9", "lpt\xC2\xB3.x",
                                     "a.",        "x.txt.",     "x.txt ",      "a*b",
                                     "q?",        "<",          ">",           "p|q",
                                     "say\"hi\"", "ads:stream", "caf\xE9",     "\xE8\xA1"};
  const std::string accepted[] = {".hidden",
                                  "..a",
                                  "a b",
                                  "x.y.z",
                                  "CONSOLE",
                                  "com0",
                                  "LPT10",
                                  "nul-device",
                                  "CONIN",
                                  "conout$x",
                                  "\xE8\xA1\xA8",
                                  "\xC2\xA0nbsp",
                                  "\xC2\xB9"
                                  "com",
                                  "\xC3\xA9t\xC3\xA9"};
  for (NameRules rules : {kWindowsNames, kPosixNames}) {
    SCOPED_TRACE(rules == kWindowsNames ? "Windows" : "POSIX");
    // Under Windows rules the Windows-only names join the refused list; under POSIX rules they
    // join the accepted list instead.
    std::vector<std::string> refused(std::begin(everywhere), std::end(everywhere));
    std::vector<std::string> allowed(std::begin(accepted), std::end(accepted));
    (rules == kWindowsNames ? refused : allowed)
        .insert((rules == kWindowsNames ? refused : allowed).end(), std::begin(windowsOnly),
                std::end(windowsOnly));
    for (const std::string& name : refused) {
      SCOPED_TRACE("refused " + name);
      ArchiveDescription file;
      file.nameRules = rules;
      file.files = {{name}};
      // Every refused name must throw std::invalid_argument, whether it names a file or a folder.
      EXPECT_THROW(BuildArchive(file), std::invalid_argument);
      ArchiveDescription folder;
      folder.nameRules = rules;
      folder.folders = {{name}};
      EXPECT_THROW(BuildArchive(folder), std::invalid_argument);
    }
    for (const std::string& name : allowed) {
      SCOPED_TRACE("accepted " + name);
      ArchiveDescription d;
      d.nameRules = rules;
      d.folders = {{name}};
      // An accepted name serves as a folder and as a file inside that folder, in the same archive.
      d.files = {{name, 0}};
      EXPECT_NO_THROW(BuildArchive(d));
    }
  }
}

// Tests of the stub's own name rule need archives with the names it refuses.
TEST_F(WriterTest, NameRuleCanBeTurnedOffForTests) {
  ArchiveDescription d;
  // The name rule is off only while anyName lives, so the names below that the rule refuses are
  // taken.
  const WriterTakesAnyName anyName;
  d.folders = {{".."}};
  d.files = {{"../evil", 0}, {"", -1}, {"CON", -1}};
  const ArchiveImage image = BuildArchive(d);
  EXPECT_EQ(image.layout.files.size(), 3u);
  // A name with a zero byte is refused even with the rule off, since names in the pool end at a
  // zero byte.
  d.files.push_back({std::string("a\0b", 3)});
  EXPECT_THROW(BuildArchive(d), std::invalid_argument);
}

TEST_F(WriterTest, RefusesWhatTheFormatCannotHold) {
  struct Case {
    const char* what;
    std::function<void(ArchiveDescription&)> change;
    bool lengthError;  // std::length_error, else std::invalid_argument
  };
  // Each case changes one thing in a description that builds; limits of size throw
  // std::length_error, any other refusal std::invalid_argument.
  const Case cases[] = {
      {"empty key", [](ArchiveDescription& d) { d.key = ""; }, false},
      {"17-byte key", [](ArchiveDescription& d) { d.key = std::string(17, 'k'); }, false},
      {"key with a line end", [](ArchiveDescription& d) { d.key = "a\nb"; }, false},
      {"65-byte password", [](ArchiveDescription& d) { d.password = std::string(65, 'p'); }, false},
      {"password with a zero byte",
       [](ArchiveDescription& d) { d.password = std::string("a\0b", 3); }, false},
      {"password with a carriage return", [](ArchiveDescription& d) { d.password = "a\rb"; },
       false},
      {"chunk size 0", [](ArchiveDescription& d) { d.chunkSize = 0; }, false},
      {"chunk size 32769", [](ArchiveDescription& d) { d.chunkSize = 32769; }, false},
      {"entry limit 0", [](ArchiveDescription& d) { d.poolEntryLimit = 0; }, false},
      {"entry limit 65536", [](ArchiveDescription& d) { d.poolEntryLimit = 65536; }, false},
      {"archive form kDefault", [](ArchiveDescription& d) { d.dataForm = DataForm::kDefault; },
       false},
      {"parent is the folder itself", [](ArchiveDescription& d) { d.folders[1].parent = 1; },
       false},
      {"parent comes later", [](ArchiveDescription& d) { d.folders[0].parent = 1; }, false},
      {"parent below -1", [](ArchiveDescription& d) { d.folders[0].parent = -2; }, false},
      {"folder identifier 0", [](ArchiveDescription& d) { d.folders[0].folderId = 0; }, false},
      {"folder identifier taken", [](ArchiveDescription& d) { d.folders[0].folderId = 2; }, false},
      {"file in no folder", [](ArchiveDescription& d) { d.files[0].folder = 2; }, false},
      {"mode beyond 07777", [](ArchiveDescription& d) { d.files[0].mode = 010000; }, false},
      {"writer's name of 65 bytes", [](ArchiveDescription& d) { d.writer = std::string(65, 'w'); },
       false},
      {"writer's name with a line end", [](ArchiveDescription& d) { d.writer = "qx\n"; }, false},
      {"writer's name without the extension",
       [](ArchiveDescription& d) {
         d.writer = "qxpack 1";
         d.extension = false;
       },
       false},
      {"method and form disagree",
       [](ArchiveDescription& d) {
         d.files[0].form = DataForm::kUnchunked;
         d.files[0].method = kMethodChunked;
       },
       false},
      {"name longer than an entry",
       [](ArchiveDescription& d) {
         d.poolEntryLimit = 10;
         d.files[0].name = std::string(10, 'n');  // 11 bytes with its zero
       },
       true},
      {"65536 folders",
       [](ArchiveDescription& d) {
         d.files.clear();
         d.folders.assign(65536, FolderEntry{"f"});
       },
       true},
      {"65536 pool entries",
       [](ArchiveDescription& d) {
         d.poolEntryLimit = 8;  // "a", "b", "f" share entry 0; then one 7-byte name per entry
         // Each name "n00000" to "n65534" is 7 bytes with its zero, so two cannot share an 8-byte
         // entry; with entry 0 that makes 65536 entries, one more than a 16-bit count holds.
         for (int i = 0; i < 65535; ++i) {
           char name[8];
           snprintf(name, sizeof name, "n%05d", i);
           d.files.push_back({name});
         }
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveDescription d;
    d.folders = {{"a"}, {"b", 0}};
    d.files = {{"f", 1, Bytes{1, 2, 3}}};
    // The base description must build, so each throw below comes from its own change alone.
    ASSERT_NO_THROW(BuildArchive(d));
    c.change(d);
    if (c.lengthError) {
      EXPECT_THROW(BuildArchive(d), std::length_error);
    } else {
      EXPECT_THROW(BuildArchive(d), std::invalid_argument);
    }
  }
}

TEST_F(WriterTest, KeyTextMessageSaysOnly16Count) {
  ArchiveDescription d;
  d.key = std::string(20, 'k');
  try {
    BuildArchive(d);
    FAIL() << "a 20-byte key was taken";
  } catch (const std::invalid_argument& e) {
    // The message for a key over 16 bytes says that only the first 16 count.
    EXPECT_NE(std::string(e.what()).find("only the first 16 count"), std::string::npos) << e.what();
  }
}

// The largest entries: a name that just fits, whose entry's framed size (all
// chunks stored) still fits 16 bits; one byte more is refused.
TEST_F(WriterTest, LongestName) {
  for (uint32_t chunkSize : {32768u, 1000u}) {
    SCOPED_TRACE(chunkSize);
    ArchiveDescription d;
    d.storeOnly = true;
    d.chunkSize = chunkSize;
    // The largest decoded entry whose stored chunks, at 2 bytes of framing each, still fit 16
    // bits: for 32768-byte chunks, 65531 bytes in 2 chunks, 65531 + 4 = 65535; for 1000-byte
    // chunks, 65403 bytes in 66 chunks, 65403 + 132 = 65535.
    uint32_t capacity = 65535;
    while (capacity + 2 * ((capacity + chunkSize - 1) / chunkSize) > 65535) --capacity;
    // The name is one byte shorter than the entry, since its terminating zero takes the last byte.
    d.files = {{std::string(capacity - 1, 'n')}};
    const ArchiveImage image = BuildArchive(d);
    ASSERT_EQ(image.layout.poolEntries.size(), 1u);
    EXPECT_EQ(image.layout.poolEntries[0].decodedSize, capacity);
    EXPECT_LE(image.layout.poolEntries[0].run.framedSize, 65535u);
    // One byte more would need a framed size above 65535, so the name no longer fits an entry and
    // is refused with std::length_error.
    d.files[0].name.push_back('n');
    EXPECT_THROW(BuildArchive(d), std::length_error);
  }
}

}  // namespace
