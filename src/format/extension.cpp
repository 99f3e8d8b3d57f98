// SPDX-License-Identifier: BSD-2-Clause
#include "format/extension.h"

#include "format/format.h"

bool ParseExtensionBody(const uint8_t* body, uint32_t size, HeaderExtension* extension) {
  *extension = HeaderExtension{};
  uint32_t at = 0;
  while (at < size) {
    if (size - at < kExtensionRecordHeaderSize) return false;
    const uint32_t tag = LoadU16(body + at);
    const uint32_t length = LoadU32(body + at + 2);
    at += kExtensionRecordHeaderSize;
    if (length > size - at) return false;
    if (KnownTag(tag)) {
      ExtensionRecord& record = extension->records[tag];
      if (record.content) return false;  // a known tag given twice
      if (tag == kTagCatalogueCheck && length != kCatalogueCheckSize) return false;
      if (tag == kTagWriter && (length == 0 || length > kWriterMaxSize)) return false;
      record.content = body + at;
      record.length = length;
    }
    at += length;
  }
  return true;
}

bool ExtensionFitsFiles(const HeaderExtension& extension, uint32_t fileCount) {
  const ExtensionRecord& checks = extension.records[kTagDataChecks];
  const ExtensionRecord& modes = extension.records[kTagUnixModes];
  return (!checks.content || checks.length == uint64_t{fileCount} * kDataCheckSize) &&
         (!modes.content || modes.length == uint64_t{fileCount} * kUnixModeSize);
}

bool ExtensionFitsFolders(const HeaderExtension& extension, uint32_t folderCount) {
  const ExtensionRecord& marks = extension.records[kTagFolderMarks];
  return !marks.content || marks.length == uint64_t{folderCount} * kFolderMarkSize;
}

FolderMark FolderMarkAt(const HeaderExtension& extension, uint32_t index) {
  FolderMark mark = {false, false, 0, 0};
  const uint8_t* marks = extension.records[kTagFolderMarks].content;
  if (!marks) return mark;
  const uint8_t* at = marks + uint64_t{index} * kFolderMarkSize;
  mark.writeTime = LoadU32(at);
  mark.mode = LoadU16(at + 4);
  mark.hasTime = mark.writeTime != kTimeAbsent;
  mark.hasMode = mark.mode <= kUnixModeMask;
  return mark;
}
