// SPDX-License-Identifier: BSD-2-Clause
// Authenticated archives altered as an attacker would alter them: one bit
// of each part changed and the CRC-32 checks recomputed (HostileFile and the
// end-to-end suite do that for every row of the same size), so that only
// the authentication tags can tell. Beside them, the key derivation and
// authentication records broken in each way a reader must refuse before
// any question.
#include <stdint.h>

#include <gtest/gtest.h>

#include <utility>

#include "format/extension.h"
#include "format/format.h"
#include "support/hostile_archives.h"
#include "toolkit/chunk_encoder.h"
#include "toolkit/crc.h"

namespace qxtest {

namespace {

using Bytes = std::vector<uint8_t>;

// A folder "sub" holding b.txt, then a.txt at the top: the pool entry is
// "sub\0b.txt\0a.txt\0". Keyed ("key"), with a password ("pw"), all chunks
// stored so that a changed byte is a changed plain byte.
ArchiveImage Authenticated() {
  ArchiveDescription d;
  d.folders = {{"sub"}};
  d.files = {{"b.txt", 0, Bytes(300, 'b')}, {"a.txt", -1, Bytes(200, 'a')}};
  d.key = "key";
  d.password = "pw";
  d.storeOnly = true;
  d.keyDerivation = ArchiveDescription::KeyDerivation{16, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}};
  return BuildArchive(d);
}

// The plain byte at `at` of a stored chunk, changed by `flip`.
void FlipStored(ArchiveImage& image, uint32_t at, uint8_t flip) {
  uint8_t plain = static_cast<uint8_t>(157 * image.bytes[at]);  // the stored byte map
  plain ^= flip;
  StoreChunk(&plain, 1, &image.bytes[at]);
}

// Changes one bit of file `index`'s stored data and four bytes behind it so
// that its CRC-32 stays as it was (CRC-32 is linear: the four bytes' 32 bits
// can undo any change), as an attacker who keeps the data check would.
void FlipKeepingTheCrc(ArchiveImage& image, size_t index) {
  const RunLayout& run = image.layout.fileData[index];
  uint8_t* data = &image.bytes[run.offset];
  const size_t size = run.sealedSize, at = 20;
  const uint32_t crc = Crc32(data, size);
  // What flipping bit k of the four bytes does to the CRC.
  uint32_t effect[32];
  for (int k = 0; k < 32; ++k) {
    data[at + k / 8] ^= static_cast<uint8_t>(1 << (k % 8));
    effect[k] = Crc32(data, size) ^ crc;
    data[at + k / 8] ^= static_cast<uint8_t>(1 << (k % 8));
  }
  data[3] ^= 0x10;
  uint32_t wanted = Crc32(data, size) ^ crc;
  // Solves: the chosen bits' effects add up to `wanted`, over GF(2).
  uint32_t chosen[32];
  for (int k = 0; k < 32; ++k) chosen[k] = 1u << k;
  for (int bit = 0, row = 0; bit < 32; ++bit) {
    int pivot = row;
    while (pivot < 32 && !(effect[pivot] >> bit & 1)) ++pivot;
    if (pivot == 32) continue;
    std::swap(effect[row], effect[pivot]);
    std::swap(chosen[row], chosen[pivot]);
    for (int other = 0; other < 32; ++other) {
      if (other != row && (effect[other] >> bit & 1)) {
        effect[other] ^= effect[row];
        chosen[other] ^= chosen[row];
      }
    }
    ++row;
  }
  // Reduced: row r holds the one pivot bit of its column.
  for (int r = 0; r < 32; ++r) {
    if (effect[r] == 0) continue;
    const int bit = __builtin_ctz(effect[r]);
    if (!(wanted >> bit & 1)) continue;
    wanted ^= effect[r];
    for (int k = 0; k < 32; ++k) {
      if (chosen[r] >> k & 1) data[at + k / 8] ^= static_cast<uint8_t>(1 << (k % 8));
    }
  }
  EXPECT_EQ(Crc32(data, size), crc) << "the data check could not be kept";
}

// One bit of the archive, changed where `at` says.
HostileArchive Tampered(const char* what, uint32_t (*at)(const ArchiveLayout&), bool stored,
                        std::set<std::string> left = {}) {
  return {what,
          [at, stored] {
            ArchiveImage image = Authenticated();
            const uint32_t offset = at(image.layout);
            if (stored) {
              FlipStored(image, offset, 0x04);
            } else {
              image.bytes[offset] ^= 0x01;
            }
            return image;
          },
          left, "key\npw\n"};
}

// The header region changed by `change`, before any question.
HostileArchive BrokenRecord(const char* what, void (*change)(ArchiveImage&)) {
  return {what,
          [change] {
            ArchiveImage image = Authenticated();
            change(image);
            return image;
          },
          {},
          "key\npw\n"};
}

uint8_t* DerivationRecord(ArchiveImage& image) {
  return &image.bytes[image.layout.extension.keyDerivation - kExtensionRecordHeaderSize];
}
uint8_t* TagsRecord(ArchiveImage& image) {
  return &image.bytes[image.layout.extension.authentication - kExtensionRecordHeaderSize];
}

}  // namespace

std::vector<HostileArchive> TamperedArchives() {
  constexpr uint32_t kChunkData = kChunkWordSize;
  return {
      {"an authenticated archive as written",
       [] { return Authenticated(); },
       {"a.txt", "sub"},
       "key\npw\n",
       0},
      // The name pool's ciphertext: a bit of the first block.
      Tampered(
          "one bit of an encrypted name",
          [](const ArchiveLayout& l) { return l.poolEntries[0].run.offset + 3; }, false),
      // Its data check, recomputed, changes the extension, which the
      // catalogue's tag covers: refused before anything is shown or kept.
      Tampered(
          "one bit of a file's data",
          [](const ArchiveLayout& l) { return l.fileData[1].offset + 5; }, false),
      // The CRC-32 of a.txt kept as it was: the extension and the catalogue
      // are untouched, and only a.txt's own tag can tell.
      {"one bit of a file's data, its CRC-32 kept",
       [] {
         ArchiveImage image = Authenticated();
         FlipKeepingTheCrc(image, 1);
         return image;
       },
       {"sub"},
       "key\npw\n"},
      // b.txt's write time, which nothing else checks.
      Tampered(
          "one bit of the file table (stored in clear)",
          [](const ArchiveLayout& l) { return l.fileRun.offset + kChunkData + 8; }, true),
      // The folder's name reference: "sub" becomes "b.txt", a valid name.
      Tampered(
          "one bit of the folder table",
          [](const ArchiveLayout& l) { return l.folderRun.offset + kChunkData + 2; }, true),
      // "pw" becomes "pu": without the tags, a wrong password (1).
      Tampered(
          "one bit of the password block",
          [](const ArchiveLayout& l) { return l.passwordChunk.offset + kChunkData + 1; }, true),
      // The folder-tree option's first bit.
      Tampered(
          "one bit of the header's options", [](const ArchiveLayout&) { return 1u; }, false),
      // The catalogue's tag itself.
      Tampered(
          "one bit of the catalogue's tag",
          [](const ArchiveLayout& l) { return l.extension.authentication + 31; }, false),
      BrokenRecord("a key derivation of another algorithm",
                   [](ArchiveImage& i) { DerivationRecord(i)[kExtensionRecordHeaderSize] = 2; }),
      BrokenRecord("a key derivation of 0 iterations",
                   [](ArchiveImage& i) {
                     StoreU32(DerivationRecord(i) + kExtensionRecordHeaderSize + 1, 0);
                   }),
      BrokenRecord("a key derivation of more iterations than readers take",
                   [](ArchiveImage& i) {
                     StoreU32(DerivationRecord(i) + kExtensionRecordHeaderSize + 1,
                              kKdfMaxIterations + 1);
                   }),
      BrokenRecord("a key derivation record of 20 bytes (and a byte behind it)",
                   [](ArchiveImage& i) { StoreU32(DerivationRecord(i) + 2, 20); }),
      // Tag 6 turned into a tag any reader may skip: the tags are gone.
      BrokenRecord("a key derivation without authentication tags",
                   [](ArchiveImage& i) { StoreU16(TagsRecord(i), 0x0016); }),
      // A record a reader must understand, which none does.
      BrokenRecord("an unknown record marked as one a reader must understand",
                   [](ArchiveImage& i) { StoreU16(TagsRecord(i), 0x8016); }),
      // Tag 5 turned into a tag any reader may skip: tags without the key.
      BrokenRecord("authentication tags without a key derivation",
                   [](ArchiveImage& i) { StoreU16(DerivationRecord(i), 0x0015); }),
      BrokenRecord("authentication tags one file short",
                   [](ArchiveImage& i) {
                     StoreU32(TagsRecord(i) + 2, 2 * kAuthTagSize);
                     // The tag-6 record's last 32 bytes become an unknown record.
                     uint8_t* rest = &i.bytes[i.layout.extension.authentication + 2 * kAuthTagSize];
                     StoreU16(rest, 0x0017);
                     StoreU32(rest + 2, kAuthTagSize - kExtensionRecordHeaderSize);
                   }),
  };
}

}  // namespace qxtest
