// SPDX-License-Identifier: BSD-2-Clause
#include "archive/header.h"

#include <string.h>

#include "archive/read_ahead.h"
#include "format/signed_file.h"

namespace {

// Zero-filled; LocateArchive and ReadArchiveHeader set each field before it
// is used.
struct HeaderState {
  uint32_t base;      // the archive's offset in the own file
  uint32_t fileSize;  // the own file's length (in a signed program, up to its certificates)
  ArchiveHeader header;
  uint8_t keyCheckBlock[kKeyCheckBlockSize];
};
HeaderState g_header;

// Reads `size` bytes at the reading position into `destination`: a failing
// read is 100; one that stops early at the end of the file is not, and
// leaves what it did not read zero.
ResultCode ReadAll(uint8_t* destination, uint32_t size) {
  memset(destination, 0, size);
  const uint8_t* bytes;
  uint32_t held;
  const ResultCode code = ReadAhead(size, &bytes, &held);
  if (code != kResultOk) return code;
  if (held > size) held = size;
  memcpy(destination, bytes, held);
  ConsumeArchive(held);
  return kResultOk;
}

// The end of the stub's own bytes in a file of `fileSize` bytes: where the
// certificate table of a signed program begins, or 0 when none follows them.
uint32_t CertificateTableOfOwnFile(uint32_t fileSize) {
#if QX_PE_HEADERS
  const uint8_t* headers = reinterpret_cast<const uint8_t*>(OwnModule());
  return CertificateTableStart(headers, kHeaderPageSize, fileSize);
#else
  (void)fileSize;
  return 0;
#endif
}

}  // namespace

uint32_t ArchiveBase() {
  return g_header.base;
}
uint32_t ArchiveFileSize() {
  return g_header.fileSize;
}
const ArchiveHeader& CurrentArchiveHeader() {
  return g_header.header;
}
const uint8_t* KeyCheckBlock() {
  return g_header.keyCheckBlock;
}
bool ArchiveKeyEncrypted() {
  return (g_header.header.flags & kFlagKeyEncrypted) != 0;
}

ResultCode LocateArchive() {
  HeaderState& h = g_header;
  uint32_t trailerAt;
  if (SeekArchiveEnd(kTrailerSize, &trailerAt) != kResultOk) return kResultSystemError;
  // A file within 4 bytes of 4 GiB counts as 4 GiB less one byte.
  h.fileSize = trailerAt > 0xFFFFFFFFu - kTrailerSize ? 0xFFFFFFFFu : trailerAt + kTrailerSize;
  // A signed program: the trailer lies right before the certificate table.
  const uint32_t table = CertificateTableOfOwnFile(h.fileSize);
  if (table != 0) {
    h.fileSize = table;
    if (SeekArchive(table - kTrailerSize) != kResultOk) return kResultArchiveBroken;
  }
  uint8_t trailer[kTrailerSize];
  if (ReadAll(trailer, kTrailerSize) != kResultOk) return kResultArchiveBroken;
  h.base = LoadU32(trailer);
  // The offset is a signed 32-bit distance: 0x80000000 and above fail.
  return SeekArchive(h.base);
}

ResultCode ReadArchiveHeader() {
  HeaderState& h = g_header;
  uint8_t bytes[kArchiveHeaderSize];
  if (ReadAll(bytes, kArchiveHeaderSize) != kResultOk) return kResultSystemError;
  h.header = ParseArchiveHeader(bytes);
  if (h.header.magic != kArchiveMagic) return kResultArchiveBroken;
  if ((h.header.flags & kFlagVersionMask) != kFlagVersion5) return kResultArchiveBroken;
  if (h.header.flags & kFlagKeyEncrypted) {
    if (ReadAll(h.keyCheckBlock, kKeyCheckBlockSize) != kResultOk) return kResultSystemError;
  }
  return kResultOk;
}

ResultCode SkipToCatalogue() {
  // A header length that leads before the file's start (or to 2 GiB and
  // beyond) fails.
  return SeekArchive(g_header.base + g_header.header.headerLength);
}
