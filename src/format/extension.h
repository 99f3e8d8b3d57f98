// SPDX-License-Identifier: BSD-2-Clause
// The header extension: integrity checks and Unix modes kept in the header
// region, between the fixed header (and key-check block) and the catalogue,
// where a reader of the base format never looks.
//
//   offset 0  4 bytes  magic "QXE1"
//   offset 4  u32      bodyLength: the record bytes that follow
//   offset 8  records, back to back: u16 tag, u32 length, `length` bytes
//
// Fewer than 8 extra header bytes, or no magic: the archive has no
// extension. With the magic, a body longer than the extra header bytes, a
// record running past the body, a known tag of the wrong length or a known
// tag given twice is a broken archive. Unknown tags are skipped.
//
// Checks are CRC-32 (crc32.h) over bytes as stored in the archive
// (ciphertext in a key-encrypted archive), so they hold without the key.
#pragma once

#include <stdint.h>

// "QXE1" as a little-endian u32.
constexpr uint32_t kExtensionMagic = 0x31455851;
constexpr uint32_t kExtensionHeaderSize = 8;        // magic, bodyLength
constexpr uint32_t kExtensionRecordHeaderSize = 6;  // tag, length

// Tag 1, 8 bytes: u32 catalogueLength, u32 CRC-32 of the catalogueLength
// bytes at the catalogue's start (name pool, password block, folder table
// and file table, as stored). Checked before anything is asked or written.
constexpr uint16_t kTagCatalogueCheck = 1;
constexpr uint32_t kCatalogueCheckSize = 8;
// Tag 2, 4 bytes per file record in table order: the CRC-32 of the bytes the
// file's data occupies in the archive (0 for a file without data).
constexpr uint16_t kTagDataChecks = 2;
constexpr uint32_t kDataCheckSize = 4;
// Tag 3, 2 bytes per file record in table order: the file's permission bits
// (st_mode & 07777) when it was packed.
constexpr uint16_t kTagUnixModes = 3;
constexpr uint32_t kUnixModeSize = 2;
constexpr uint16_t kUnixModeMask = 07777;
// Tag 4, 1 to 64 bytes: printable ASCII naming the program and version that
// wrote the archive. Shown by the tools; never needed to read the archive.
constexpr uint16_t kTagWriter = 4;
constexpr uint32_t kWriterMaxSize = 64;
// Tag 7, 6 bytes per folder record in table order: u32 the folder's
// last-write time (seconds since 1970, as in file records; kTimeAbsent: not
// recorded), then u16 its permission bits (mode & 07777; a value above
// 07777, kFolderModeAbsent as written, means none recorded). A reader may
// skip it: the folders then come out as they always did.
constexpr uint16_t kTagFolderMarks = 7;
constexpr uint32_t kFolderMarkSize = 6;
constexpr uint16_t kFolderModeAbsent = 0xFFFF;
// Records are kept by tag up to this one (entry 0 unused); KnownTag tells
// the tags read here: 1 to 4 and 7.
constexpr uint16_t kExtensionTagCount = 8;
constexpr bool KnownTag(uint32_t tag) {
  return (tag >= kTagCatalogueCheck && tag <= kTagWriter) || tag == kTagFolderMarks;
}

struct ExtensionRecord {
  const uint8_t* content;  // null: the record is absent
  uint32_t length;
};

// The known records of an extension, by tag (entry 0 unused).
struct HeaderExtension {
  ExtensionRecord records[kExtensionTagCount];
};

// Parses `size` record bytes (the body behind magic and bodyLength) into
// `extension`, whose records then point into `body`. False when the body
// breaks a rule that needs no file count: a record past the body's end, tag 1
// of another length than 8, tag 4 outside 1..64 bytes, a known tag twice.
bool ParseExtensionBody(const uint8_t* body, uint32_t size, HeaderExtension* extension);

// Once the file table is known: tag 2 must hold 4 bytes and tag 3 2 bytes
// for each of its `fileCount` records, where they are present.
bool ExtensionFitsFiles(const HeaderExtension& extension, uint32_t fileCount);

// Once the folder table is known: tag 7 must hold 6 bytes for each of its
// `folderCount` records, where it is present.
bool ExtensionFitsFolders(const HeaderExtension& extension, uint32_t folderCount);

// Tag 7's entry for folder record `index` (below the count that
// ExtensionFitsFolders let through): the time and the mode, each with
// whether it was recorded (neither, without tag 7).
struct FolderMark {
  bool hasTime;
  bool hasMode;
  uint32_t writeTime;
  uint16_t mode;
};
FolderMark FolderMarkAt(const HeaderExtension& extension, uint32_t index);
