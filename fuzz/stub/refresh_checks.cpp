// SPDX-License-Identifier: BSD-2-Clause
#include "stub/refresh_checks.h"

#include "format/extension.h"
#include "format/format.h"
#include "stub/archive_fields.h"
#include "toolkit/crc.h"

namespace qxfuzz {

void RefreshChecks(uint8_t* archive, size_t size) {
  if (size < kArchiveHeaderSize) return;
  const ArchiveHeader header = ParseArchiveHeader(archive);
  const bool keyed = (header.flags & kFlagKeyEncrypted) != 0;
  // The extension lies right behind the archive header, and behind the key-check block as well
  // when the archive is keyed.
  const uint64_t start = kArchiveHeaderSize + (keyed ? kKeyCheckBlockSize : 0);
  const uint64_t regionEnd = header.headerLength;
  // The header length ends the region that holds the extension; it must lie inside the buffer and
  // leave room for the extension's own header.
  if (regionEnd > size || regionEnd < start + kExtensionHeaderSize) return;
  uint8_t* at = archive + start;
  if (LoadU32(at) != kExtensionMagic) return;
  const uint32_t bodyLength = LoadU32(at + 4);
  // Compared by subtraction so a huge body length cannot wrap; the body must end within the header
  // region.
  if (bodyLength > regionEnd - start - kExtensionHeaderSize) return;
  HeaderExtension extension;
  if (!ParseExtensionBody(at + kExtensionHeaderSize, bodyLength, &extension)) return;

  // Tag 1: the catalogueLength bytes from the header region's end.
  const ExtensionRecord& catalogue = extension.records[kTagCatalogueCheck];
  if (catalogue.content) {
    uint8_t* check = archive + (catalogue.content - archive);  // the same bytes, writable
    const uint32_t length = LoadU32(check);
    // The catalogue record holds the catalogue's length, then its CRC; with size 1000 and a region
    // ending at 200, lengths up to 800 are refreshed and 801 is left alone.
    if (length <= size - regionEnd) {
      StoreU32(check + 4, static_cast<uint32_t>(Crc32(archive + regionEnd, length)));
    }
  }

  // Tag 2: the data of each file record the walk read, as stored.
  const ExtensionRecord& data = extension.records[kTagDataChecks];
  if (!data.content) return;
  uint8_t* checks = archive + (data.content - archive);  // the same bytes, writable
  const ArchiveFields fields = FindFields(archive, size);
  for (size_t i = 0; i < fields.dataSpans.size(); ++i) {
    // Each check takes kDataCheckSize bytes of the record, so spans beyond the record's length get
    // no check.
    if ((i + 1) * kDataCheckSize > data.length) break;
    const DataSpan& span = fields.dataSpans[i];
    uint64_t stored = span.size;
    // Keyed data is stored in whole 16-byte blocks: a 17-byte file is read as 32 bytes.
    if (keyed) stored = (stored + 15) & ~uint64_t{15};
    uint32_t crc = 0;
    if (stored != 0) {
      // A span outside the buffer keeps its old CRC; an empty file gets CRC 0 without any read.
      if (span.offset > size || stored > size - span.offset) continue;
      crc = static_cast<uint32_t>(Crc32(archive + span.offset, stored));
    }
    StoreU32(checks + i * kDataCheckSize, crc);
  }
}

}  // namespace qxfuzz
