// SPDX-License-Identifier: BSD-2-Clause
#include "archive/checks.h"

#include "archive/authentication.h"
#include "archive/catalogue.h"
#include "archive/framing.h"
#include "archive/header.h"
#include "archive/read_ahead.h"
#include "format/crc32.h"
#include "format/extension.h"
#include "format/format.h"
#include "platform/platform.h"

namespace {

// Zero-filled until ReadHeaderExtension; FreeHeaderExtension resets it.
struct ChecksState {
  // Allocated with LocalAlloc and sized by the extension header's length field; null when the body
  // length is zero or no extension was found, and released only by FreeHeaderExtension.
  uint8_t* body;  // the extension's records, when it has any
  HeaderExtension extension;
  Crc32Table crcTable;
  // Updated only while the archive carries tag 2, so without it the value is never compared.
  uint32_t dataCrc;  // the data check of the file being read
};
ChecksState g_checks;

// Fits Crc32Update to the callback shape ReadStoredBytes expects, with `crc` as the running sum
// that each piece is folded into.
void AddToCrc(const uint8_t* data, uint32_t size, void* crc) {
  uint32_t* sum = static_cast<uint32_t*>(crc);
  *sum = Crc32Update(&g_checks.crcTable, *sum, data, size);
}

}  // namespace

const HeaderExtension& CurrentExtension() {
  return g_checks.extension;
}

const uint8_t* ExtensionBody() {
  return g_checks.body;
}

// Never asks the read-ahead for more than kReadAheadSize at a time, so a length of any size is
// read in windows; a window that holds fewer bytes than asked means the file ended first.
ResultCode ReadStoredBytes(uint32_t length, void (*take)(const uint8_t*, uint32_t, void*),
                           void* context) {
  while (length != 0) {
    const uint32_t n = length < kReadAheadSize ? length : kReadAheadSize;
    const uint8_t* bytes;
    uint32_t held;
    const ResultCode code = ReadAhead(n, &bytes, &held);
    if (code != kResultOk) return code;
    if (held < n) return kResultArchiveBroken;
    if (take) take(bytes, n, context);
    ConsumeArchive(n);
    length -= n;
  }
  return kResultOk;
}

ResultCode ReadHeaderExtension() {
  ChecksState& c = g_checks;
  // The extension starts after the fixed header and, for key-encrypted archives, after the
  // key-check block, so only the rest of headerLength can hold it.
  const uint32_t fixed = kArchiveHeaderSize + (ArchiveKeyEncrypted() ? kKeyCheckBlockSize : 0);
  const uint32_t headerLength = CurrentArchiveHeader().headerLength;
  uint32_t left;
  ResultCode code = ArchiveBytesLeft(&left);
  if (code != kResultOk) return code;
  // Fewer than 8 extra header bytes (or a file that ends before them): no
  // extension, and the archive is read as it always was.
  if (headerLength < fixed || headerLength - fixed < kExtensionHeaderSize ||
      left < kExtensionHeaderSize) {
    return kResultOk;
  }
  uint8_t head[kExtensionHeaderSize];
  code = ReadArchiveBytes(head, kExtensionHeaderSize);
  if (code != kResultOk) return code;
  // A wrong magic means no extension; the 8 bytes already read do no harm because the loader seeks
  // to the catalogue afterwards.
  if (LoadU32(head) != kExtensionMagic) return kResultOk;
  const uint32_t bodyLength = LoadU32(head + 4);
  // The body lies in the header region, and in the file, before it is
  // allocated.
  if (bodyLength > headerLength - fixed - kExtensionHeaderSize ||
      bodyLength > left - kExtensionHeaderSize) {
    return kResultArchiveBroken;
  }
  if (bodyLength != 0) {
    c.body = static_cast<uint8_t*>(LocalAlloc(LMEM_FIXED, bodyLength));
    if (!c.body) return kResultSystemError;
    // A failed read leaves c.body allocated; FreeHeaderExtension releases it.
    code = ReadArchiveBytes(c.body, bodyLength);
    if (code != kResultOk) return code;
  }
  if (!ParseExtensionBody(c.body, bodyLength, &c.extension) ||
      !ExtensionFitsHeader(c.extension, ArchiveKeyEncrypted())) {
    return kResultArchiveBroken;
  }
  // Built only once an extension has parsed, because archives without one need no CRCs.
  BuildCrc32Table(&c.crcTable);

  const uint8_t* check = c.extension.records[kTagCatalogueCheck].content;
  if (!check) return kResultOk;
  // The catalogue as stored, read once through the ciphertext buffer.
  code = SkipToCatalogue();
  if (code != kResultOk) return code;
  uint32_t crc = 0;
  // Tag 1 holds the catalogue's stored length in its first 4 bytes and the expected CRC in the
  // next 4; the bytes are checked as stored, before any decryption.
  code = ReadStoredBytes(LoadU32(check), AddToCrc, &crc);
  if (code != kResultOk) return code;
  return crc == LoadU32(check + 4) ? kResultOk : kResultArchiveBroken;
}

ResultCode CheckExtensionFits(uint32_t fileCount) {
  return ExtensionFitsFiles(g_checks.extension, fileCount) &&
                 ExtensionFitsFolders(g_checks.extension, FolderCount())
             ? kResultOk
             : kResultArchiveBroken;
}

void StartDataCheck() {
  g_checks.dataCrc = 0;
  StartFileTag();
}

void UpdateDataCheck(const uint8_t* data, uint32_t size) {
  if (g_checks.extension.records[kTagDataChecks].content) {
    g_checks.dataCrc = Crc32Update(&g_checks.crcTable, g_checks.dataCrc, data, size);
  }
  UpdateFileTag(data, size);
}

bool HasDataChecks() {
  return g_checks.extension.records[kTagDataChecks].content != nullptr;
}

ResultCode FinishDataCheck(uint32_t index) {
  const uint8_t* checks = g_checks.extension.records[kTagDataChecks].content;
  // Each file's CRC sits at index * kDataCheckSize in tag 2, which CheckExtensionFits has already
  // matched to the file count. The authentication tag is still finished when the CRC matches or
  // tag 2 is absent.
  if (checks && LoadU32(checks + index * kDataCheckSize) != g_checks.dataCrc) {
    return kResultArchiveBroken;
  }
  return FinishFileTag(index);
}

bool UnixModeOf(uint32_t index, uint16_t* mode) {
  const uint8_t* modes = g_checks.extension.records[kTagUnixModes].content;
  if (!modes) return false;
  *mode = LoadU16(modes + index * kUnixModeSize);
  return true;
}

FolderMark FolderMarkOf(uint32_t index) {
  return FolderMarkAt(g_checks.extension, index);
}

bool HasFolderMarks() {
  return g_checks.extension.records[kTagFolderMarks].content != nullptr;
}

void FreeHeaderExtension() {
  if (g_checks.body) LocalFree(g_checks.body);
  // Returning to the zero state means that a later load finds no body, no records and a CRC of
  // zero, just as on the first load.
  g_checks = ChecksState{};
  ForgetAuthentication();
}
