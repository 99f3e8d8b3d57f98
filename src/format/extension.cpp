// SPDX-License-Identifier: BSD-2-Clause
#include "format/extension.h"

#include "format/format.h"

namespace {

// The rules on a known record that hold whatever the file table.
bool RecordFits(uint32_t number, const uint8_t* content, uint32_t length) {
  // Tags 2, 3 and 7 pass here whatever their length, because their sizes depend on the tables and
  // are checked later.
  switch (number) {
    case kTagCatalogueCheck:
      return length == kCatalogueCheckSize;
    case kTagWriter:
      return length != 0 && length <= kWriterMaxSize;
    case kTagKeyDerivation: {
      // content[0] is read only after the length is known to be 21, so it lies within the record.
      if (length != kKeyDerivationSize || content[0] != kKdfPbkdf2HmacSha256) return false;
      const uint32_t iterations = LoadU32(content + 1);
      return iterations != 0 && iterations <= kKdfMaxIterations;
    }
    case kTagAuthentication:
      // For example, 96 bytes (three tags) fit, while 0 or 100 bytes do not.
      return length != 0 && length % kAuthTagSize == 0;
    default:
      return true;
  }
}

}  // namespace

bool ParseExtensionBody(const uint8_t* body, uint32_t size, HeaderExtension* extension) {
  *extension = HeaderExtension{};
  uint32_t at = 0;
  while (at < size) {
    // Fewer than 6 bytes left cannot hold a tag and a length, so the body is broken.
    if (size - at < kExtensionRecordHeaderSize) return false;
    const uint32_t tag = LoadU16(body + at);
    const uint32_t length = LoadU32(body + at + 2);
    at += kExtensionRecordHeaderSize;
    // The length is compared with what is left rather than added to `at`, so a huge length cannot
    // wrap past the check.
    if (length > size - at) return false;
    const uint32_t number = tag & ~uint32_t{kTagMustUnderstand};
    // The stored tag must match exactly. 0x8005 is tag 5, while 0x0005 is unknown and skipped.
    // 0x8001 is not tag 1 and, with bit 15 set, is refused. Numbers 0 and 8 and above are never
    // known.
    if (number != 0 && number < kExtensionTagCount && tag == StoredTag(number)) {
      ExtensionRecord& record = extension->records[number];
      if (record.content) return false;  // a known tag given twice
      if (!RecordFits(number, body + at, length)) return false;
      record.content = body + at;
      record.length = length;
    } else if (tag & kTagMustUnderstand) {
      return false;  // a record this reader would have to understand
    }
    at += length;
  }
  return true;
}

bool ExtensionFitsFiles(const HeaderExtension& extension, uint32_t fileCount) {
  const ExtensionRecord& checks = extension.records[kTagDataChecks];
  const ExtensionRecord& modes = extension.records[kTagUnixModes];
  const ExtensionRecord& tags = extension.records[kTagAuthentication];
  // Products in 64 bits cannot wrap. With 3 files, tag 6 must be (3 + 1) × 32 = 128 bytes.
  return (!checks.content || checks.length == uint64_t{fileCount} * kDataCheckSize) &&
         (!modes.content || modes.length == uint64_t{fileCount} * kUnixModeSize) &&
         (!tags.content || tags.length == (uint64_t{fileCount} + 1) * kAuthTagSize);
}

bool ExtensionFitsHeader(const HeaderExtension& extension, bool keyEncrypted) {
  const bool derivation = extension.records[kTagKeyDerivation].content != nullptr;
  const bool tags = extension.records[kTagAuthentication].content != nullptr;
  // Authentication tags without a derivation are refused. A derivation requires a key-encrypted
  // archive, the tags and the catalogue check.
  if (!derivation) return !tags;
  return keyEncrypted && tags && extension.records[kTagCatalogueCheck].content != nullptr;
}

bool ExtensionFitsFolders(const HeaderExtension& extension, uint32_t folderCount) {
  const ExtensionRecord& marks = extension.records[kTagFolderMarks];
  return !marks.content || marks.length == uint64_t{folderCount} * kFolderMarkSize;
}

FolderMark FolderMarkAt(const HeaderExtension& extension, uint32_t index) {
  FolderMark mark = {false, false, 0, 0};
  const uint8_t* marks = extension.records[kTagFolderMarks].content;
  if (!marks) return mark;
  // The offset is computed in 64 bits. The caller keeps `index` below the count
  // ExtensionFitsFolders checked.
  const uint8_t* at = marks + uint64_t{index} * kFolderMarkSize;
  mark.writeTime = LoadU32(at);
  mark.mode = LoadU16(at + 4);
  mark.hasTime = mark.writeTime != kTimeAbsent;
  // Any mode above 07777, such as 0xFFFF, means none was recorded.
  mark.hasMode = mark.mode <= kUnixModeMask;
  return mark;
}
