// SPDX-License-Identifier: BSD-2-Clause
// The archive format: every record layout and constant, shared by the
// stub's reader and the builder's writer. Records are read from and written
// to their little-endian bytes explicitly (chunk words are big-endian).
#pragma once

#include <stdint.h>

#include "codec/fldc4.h"

// ---- byte order --------------------------------------------------------------

inline uint16_t LoadU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t LoadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void StoreU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// ---- self-extracting file ------------------------------------------------------

// The last 4 bytes of the file give the archive's offset in it.
constexpr uint32_t kTrailerSize = 4;
// The stub reaches positions in its own file with signed 32-bit seeks from
// the start: the archive's start and every file's data lie below 2^31.
constexpr uint32_t kMaxSeekPosition = 0x7FFFFFFF;

// ---- archive header (10 bytes at the archive's start) -------------------------

constexpr uint32_t kArchiveHeaderSize = 10;
constexpr uint32_t kKeyCheckBlockSize = 16;

constexpr uint8_t kFlagKeyEncrypted = 0x08;
constexpr uint8_t kFlagVersionMask = 0x70;
constexpr uint8_t kFlagVersion5 = 0x50;
constexpr uint8_t kFlagPassword = 0x80;
// options1 bit 0 together with options2 bit 6: create the whole folder tree
// before the first file.
constexpr uint8_t kOptions1FolderTree = 0x01;
constexpr uint8_t kOptions2FolderTree = 0x40;
// "QX" as a little-endian u16.
constexpr uint16_t kArchiveMagic = 0x5851;

struct ArchiveHeader {
  uint8_t flags;
  uint8_t options1;
  uint8_t options2;
  uint8_t reserved;
  uint16_t magic;
  uint32_t headerLength;  // header region from the archive's start; the catalogue follows
};

inline ArchiveHeader ParseArchiveHeader(const uint8_t* p) {
  return ArchiveHeader{p[0], p[1], p[2], p[3], LoadU16(p + 4), LoadU32(p + 6)};
}
inline void StoreArchiveHeader(uint8_t* p, const ArchiveHeader& h) {
  p[0] = h.flags;
  p[1] = h.options1;
  p[2] = h.options2;
  p[3] = h.reserved;
  StoreU16(p + 4, h.magic);
  StoreU32(p + 6, h.headerLength);
}

// ---- chunks --------------------------------------------------------------------

// A chunk: a big-endian 16-bit word, then its data bytes. Bit 15 marks a
// stored chunk; bits 0-14 give the data length, 0 meaning 32768.
constexpr uint32_t kChunkWordSize = 2;
constexpr uint16_t kChunkStoredBit = 0x8000;
constexpr uint16_t kChunkLengthMask = 0x7FFF;

struct ChunkWord {
  bool stored;
  uint32_t length;  // 1..32768
};

inline ChunkWord ParseChunkWord(const uint8_t* p) {
  uint16_t word = static_cast<uint16_t>((p[0] << 8) | p[1]);
  uint32_t length = word & kChunkLengthMask;
  return ChunkWord{(word & kChunkStoredBit) != 0, length == 0 ? kChunkMaxSize : length};
}
inline void StoreChunkWord(uint8_t* p, const ChunkWord& w) {
  uint16_t word =
      static_cast<uint16_t>((w.length & kChunkLengthMask) | (w.stored ? kChunkStoredBit : 0));
  p[0] = static_cast<uint8_t>(word >> 8);
  p[1] = static_cast<uint8_t>(word);
}

// ---- catalogue -------------------------------------------------------------------

// A name reference: entry index in the high 16 bits, byte offset in the low.
inline uint32_t NameRefEntry(uint32_t ref) {
  return ref >> 16;
}
inline uint32_t NameRefOffset(uint32_t ref) {
  return ref & 0xFFFF;
}
inline uint32_t MakeNameRef(uint32_t entry, uint32_t offset) {
  return (entry << 16) | offset;
}

constexpr uint32_t kMaxPoolEntries = 65535;
constexpr uint32_t kMaxPoolEntryBytes = 65535;
constexpr uint32_t kMaxFolders = 65535;
constexpr uint32_t kMaxKeyText = 16;
constexpr uint32_t kMaxPasswordText = 64;
// Sizes of the counts in front of the catalogue's sections.
constexpr uint32_t kPoolEntryHeaderSize = 4;    // decodedSize, framedSize
constexpr uint32_t kFolderTableHeaderSize = 4;  // folderCount, spareWord
constexpr uint32_t kFileTableHeaderSize = 8;    // fileCount, framedTotal

// How much a catalogue may decode to from the bytes that hold it. The codec
// can make up to 248 bytes of a byte, but catalogues written from real
// trees come nowhere near that: a name pool packs to at most about 85 times
// its bytes (thousands of 255-byte names alike but for their last
// characters; about 110 with names of 500 bytes), a file table to about 20
// times (empty files alike but for their names or folders). Readers refuse
// a name pool or a file table that decodes to more than this many times its
// bytes, so that what an archive makes them hold stays within a fixed
// multiple of its size. The slack covers one pool entry, read before its
// bytes are known, and the last chunk of the file table, which may reach
// past framedTotal.
constexpr uint64_t kNamePoolExpansion = 128;
constexpr uint64_t kFileTableExpansion = 64;
constexpr uint64_t kCatalogueSlack = 65536;

// True when `decoded` bytes can honestly come from `bytes` bytes of a
// section whose expansion is at most `expansion`.
inline bool DecodesHonestly(uint64_t decoded, uint64_t bytes, uint64_t expansion) {
  return decoded <= expansion * bytes + kCatalogueSlack;
}

// Writers hold each chunk of the catalogue to half the smaller of those
// limits: a chunk that would decode to more than kCatalogueChunkExpansion
// times its framed bytes (its word included) is stored instead, so that no
// tree, however alike its names or records, makes an archive the readers
// refuse.
constexpr uint64_t kCatalogueChunkExpansion = kFileTableExpansion / 2;

// Folder record, 10 bytes; a tree of first-child and next-sibling indexes
// (0 = none), entered at record 0.
constexpr uint32_t kFolderRecordSize = 10;
struct FolderRecord {
  uint16_t folderId;
  uint32_t name;
  uint16_t nextSibling;
  uint16_t firstChild;
};
inline FolderRecord ParseFolderRecord(const uint8_t* p) {
  return FolderRecord{LoadU16(p), LoadU32(p + 2), LoadU16(p + 6), LoadU16(p + 8)};
}
inline void StoreFolderRecord(uint8_t* p, const FolderRecord& r) {
  StoreU16(p, r.folderId);
  StoreU32(p + 2, r.name);
  StoreU16(p + 6, r.nextSibling);
  StoreU16(p + 8, r.firstChild);
}

// The attribute bits of a file record: those of the Windows file system,
// which the stub passes to it as they are.
constexpr uint16_t kAttributeReadOnly = 0x01;
constexpr uint16_t kAttributeHidden = 0x02;
constexpr uint16_t kAttributeSystem = 0x04;
constexpr uint16_t kAttributeArchive = 0x20;

// File record, 40 bytes. Times are seconds since 1970 (UTC); 0xFFFFFFFF in
// accessTime or createTime means "take writeTime".
constexpr uint32_t kFileRecordSize = 40;
constexpr uint32_t kTimeAbsent = 0xFFFFFFFF;
// method bits 8-15 not all zero: the data is a run of chunks.
constexpr uint32_t kMethodChunkedMask = 0x0000FF00;
constexpr uint32_t kMethodChunked = 0x00000100;
struct FileRecord {
  uint16_t attributes;
  uint16_t folderId;  // 0 = the output root
  uint32_t accessTime;
  uint32_t writeTime;
  uint32_t createTime;
  uint32_t originalSize;
  uint32_t packedSize;  // chunked: framed size of the run; 0: no data
  uint32_t dataOffset;  // from the archive's start
  uint32_t name;
  uint32_t method;
  uint32_t reserved;
};
inline FileRecord ParseFileRecord(const uint8_t* p) {
  return FileRecord{LoadU16(p),      LoadU16(p + 2),  LoadU32(p + 4),  LoadU32(p + 8),
                    LoadU32(p + 12), LoadU32(p + 16), LoadU32(p + 20), LoadU32(p + 24),
                    LoadU32(p + 28), LoadU32(p + 32), LoadU32(p + 36)};
}
inline void StoreFileRecord(uint8_t* p, const FileRecord& r) {
  StoreU16(p, r.attributes);
  StoreU16(p + 2, r.folderId);
  StoreU32(p + 4, r.accessTime);
  StoreU32(p + 8, r.writeTime);
  StoreU32(p + 12, r.createTime);
  StoreU32(p + 16, r.originalSize);
  StoreU32(p + 20, r.packedSize);
  StoreU32(p + 24, r.dataOffset);
  StoreU32(p + 28, r.name);
  StoreU32(p + 32, r.method);
  StoreU32(p + 36, r.reserved);
}
inline bool IsChunked(const FileRecord& r) {
  return (r.method & kMethodChunkedMask) != 0;
}
