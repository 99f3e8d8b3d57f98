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
    if (tag != 0 && tag < kExtensionTagCount) {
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
