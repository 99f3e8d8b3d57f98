// SPDX-License-Identifier: BSD-2-Clause
#include "archive/checks.h"

#include "archive/framing.h"
#include "archive/header.h"
#include "format/crc32.h"
#include "format/extension.h"
#include "format/format.h"
#include "platform/platform.h"

namespace {

uint8_t* g_body = nullptr;  // the extension's records, when it has any
HeaderExtension g_extension;
Crc32Table g_crcTable;
uint32_t g_dataCrc;

}  // namespace

ResultCode ReadHeaderExtension() {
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
  if (LoadU32(head) != kExtensionMagic) return kResultOk;
  const uint32_t bodyLength = LoadU32(head + 4);
  // The body lies in the header region, and in the file, before it is
  // allocated.
  if (bodyLength > headerLength - fixed - kExtensionHeaderSize ||
      bodyLength > left - kExtensionHeaderSize) {
    return kResultArchiveBroken;
  }
  if (bodyLength != 0) {
    g_body = static_cast<uint8_t*>(LocalAlloc(LMEM_FIXED, bodyLength));
    if (!g_body) return kResultSystemError;
    code = ReadArchiveBytes(g_body, bodyLength);
    if (code != kResultOk) return code;
  }
  if (!ParseExtensionBody(g_body, bodyLength, &g_extension)) return kResultArchiveBroken;
  BuildCrc32Table(&g_crcTable);

  const uint8_t* check = g_extension.records[kTagCatalogueCheck].content;
  if (!check) return kResultOk;
  // The catalogue as stored, read once through the ciphertext buffer.
  code = SkipToCatalogue();
  if (code != kResultOk) return code;
  uint32_t crc = 0;
  for (uint32_t remaining = LoadU32(check); remaining != 0;) {
    const uint32_t n = remaining < kWindowSize ? remaining : kWindowSize;
    code = ReadArchiveBytes(CipherBuffer(), n);
    if (code != kResultOk) return code;
    crc = Crc32Update(&g_crcTable, crc, CipherBuffer(), n);
    remaining -= n;
  }
  return crc == LoadU32(check + 4) ? kResultOk : kResultArchiveBroken;
}

ResultCode CheckExtensionFits(uint32_t fileCount) {
  return ExtensionFitsFiles(g_extension, fileCount) ? kResultOk : kResultArchiveBroken;
}

void StartDataCheck() {
  g_dataCrc = 0;
}

void UpdateDataCheck(const uint8_t* data, uint32_t size) {
  if (g_extension.records[kTagDataChecks].content) {
    g_dataCrc = Crc32Update(&g_crcTable, g_dataCrc, data, size);
  }
}

ResultCode FinishDataCheck(uint32_t index) {
  const uint8_t* checks = g_extension.records[kTagDataChecks].content;
  if (!checks || LoadU32(checks + index * kDataCheckSize) == g_dataCrc) return kResultOk;
  return kResultArchiveBroken;
}

bool UnixModeOf(uint32_t index, uint16_t* mode) {
  const uint8_t* modes = g_extension.records[kTagUnixModes].content;
  if (!modes) return false;
  *mode = LoadU16(modes + index * kUnixModeSize);
  return true;
}

void FreeHeaderExtension() {
  if (g_body) LocalFree(g_body);
  g_body = nullptr;
  g_extension = HeaderExtension{};
}
