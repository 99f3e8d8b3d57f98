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
// tag given twice is a broken archive. Unknown tags are skipped, except
// those with bit 15 set: such a record changes how the archive must be
// read, and a reader that does not know it refuses the archive as broken.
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
// Bit 15 of a tag marks a record that a reader must understand: one that
// does not know the tag refuses the archive (broken) instead of skipping it.
constexpr uint16_t kTagMustUnderstand = 0x8000;
// Tag 5, stored as 0x8005, 21 bytes: the salted key derivation. With it the
// key text (1 to 64 bytes) gives PBKDF2-HMAC-SHA256(text, salt, iterations)
// = 48 bytes: the AES key (16), which stands where MD5(text) stands in an
// archive without it (key-check block and its chaining vector included),
// and the authentication key (32).
//   offset 0  u8   algorithm: 1, PBKDF2-HMAC-SHA256
//   offset 1  u32  iterations: 1 .. kKdfMaxIterations
//   offset 5  16   salt
constexpr uint16_t kTagKeyDerivation = 5;
constexpr uint32_t kKeyDerivationSize = 21;
constexpr uint8_t kKdfPbkdf2HmacSha256 = 1;
constexpr uint32_t kKdfSaltSize = 16;
constexpr uint32_t kKdfAesKeySize = 16;
constexpr uint32_t kKdfAuthKeySize = 32;
constexpr uint32_t kKdfOutputSize = kKdfAesKeySize + kKdfAuthKeySize;
// Readers refuse more iterations (broken) so that no archive holds them up
// for long; writers take kKdfMinIterations to kKdfMaxIterations and write
// kKdfDefaultIterations unless told otherwise.
constexpr uint32_t kKdfMinIterations = 10000;
constexpr uint32_t kKdfDefaultIterations = 200000;
constexpr uint32_t kKdfMaxIterations = 2000000;
// Key texts with the derivation: up to 64 bytes, as the password.
constexpr uint32_t kMaxDerivedKeyText = 64;
// Tag 6, stored as 0x8006, 32 × (1 + fileCount) bytes: HMAC-SHA256 tags
// under the authentication key. The first covers the archive from its first
// byte to the catalogue's last (catalogueLength of tag 1), all but these
// tags' own bytes, after the label "QXAC"; then one per file record in table
// order over "QXAF", the bytes its data occupies as stored (as tag 2 counts
// them) and the u32 record index (zero for a file without data).
constexpr uint16_t kTagAuthentication = 6;
constexpr uint32_t kAuthTagSize = 32;
constexpr uint8_t kCatalogueTagLabel[4] = {'Q', 'X', 'A', 'C'};
constexpr uint8_t kFileTagLabel[4] = {'Q', 'X', 'A', 'F'};
// Records are kept by number up to this one (entry 0 unused): tags 1 to 7
// are known.
constexpr uint16_t kExtensionTagCount = 8;

// The tag a known record is stored under: its number, with bit 15 where a
// reader must understand it.
constexpr uint16_t StoredTag(uint16_t number) {
  return number == kTagKeyDerivation || number == kTagAuthentication
             ? static_cast<uint16_t>(number | kTagMustUnderstand)
             : number;
}

struct ExtensionRecord {
  const uint8_t* content;  // null: the record is absent
  uint32_t length;
};

// The known records of an extension, by tag number (entry 0 unused).
struct HeaderExtension {
  ExtensionRecord records[kExtensionTagCount];
};

// Parses `size` record bytes (the body behind magic and bodyLength) into
// `extension`, whose records then point into `body`. False when the body
// breaks a rule that needs no file count: a record past the body's end, tag 1
// of another length than 8, tag 4 outside 1..64 bytes, a key derivation of
// another length than 21, another algorithm or an iteration count of 0 or
// above kKdfMaxIterations, authentication tags that are not a whole number
// (at least 1) of tags, a known tag twice, an unknown tag with bit 15 set.
bool ParseExtensionBody(const uint8_t* body, uint32_t size, HeaderExtension* extension);

// Once the file table is known: tag 2 must hold 4 bytes, tag 3 2 bytes
// and tag 6 32 bytes (after the catalogue's 32) for each of its `fileCount`
// records, where they are present.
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

// With the header: the key derivation belongs to a key-encrypted archive,
// which then has the catalogue check and the authentication tags; tags
// without the derivation have no key. False when these do not hold.
bool ExtensionFitsHeader(const HeaderExtension& extension, bool keyEncrypted);
