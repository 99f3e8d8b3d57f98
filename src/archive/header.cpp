// SPDX-License-Identifier: BSD-2-Clause
#include "archive/header.h"

#include <string.h>

#include "format/signed_file.h"

namespace {

// Null until the own file is opened: an initialised variable would cost the
// 32-bit Windows stub a data section of its own (512 file bytes).
HANDLE g_file;
uint32_t g_base = 0;
uint32_t g_fileSize = 0;
uint8_t g_headerBytes[kArchiveHeaderSize];
ArchiveHeader g_header;
uint8_t g_keyCheckBlock[kKeyCheckBlockSize];

// A failing read is an error; one that stops early at the end of the file
// is not: what was not read stays zero.
bool ReadAll(void* buffer, DWORD size) {
  DWORD got = 0;
  return ReadFile(g_file, buffer, size, &got, nullptr) != FALSE;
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

bool OpenArchiveFile(const char* name) {
  HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  g_file = file;
  return true;
}

void CloseArchiveFile() {
  if (g_file != nullptr && g_file != INVALID_HANDLE_VALUE) CloseHandle(g_file);
  g_file = nullptr;
}

HANDLE ArchiveFile() {
  return g_file;
}
uint32_t ArchiveBase() {
  return g_base;
}
uint32_t ArchiveFileSize() {
  return g_fileSize;
}
const ArchiveHeader& CurrentArchiveHeader() {
  return g_header;
}
const uint8_t* KeyCheckBlock() {
  return g_keyCheckBlock;
}
bool ArchiveKeyEncrypted() {
  return (g_header.flags & kFlagKeyEncrypted) != 0;
}

ResultCode LocateArchive() {
  const DWORD trailerAt =
      SetFilePointer(g_file, -static_cast<LONG>(kTrailerSize), nullptr, FILE_END);
  if (trailerAt == INVALID_SET_FILE_POINTER) return kResultSystemError;
  // A file within 4 bytes of 4 GiB counts as 4 GiB less one byte.
  g_fileSize = trailerAt > 0xFFFFFFFFu - kTrailerSize ? 0xFFFFFFFFu : trailerAt + kTrailerSize;
  // A signed program: the trailer lies right before the certificate table.
  const uint32_t table = CertificateTableOfOwnFile(g_fileSize);
  if (table != 0) {
    g_fileSize = table;
    if (SetFilePointer(g_file, static_cast<LONG>(table - kTrailerSize), nullptr, FILE_BEGIN) ==
        INVALID_SET_FILE_POINTER) {
      return kResultArchiveBroken;
    }
  }
  uint8_t trailer[kTrailerSize] = {0, 0, 0, 0};
  if (!ReadAll(trailer, kTrailerSize)) return kResultArchiveBroken;
  g_base = LoadU32(trailer);
  // The offset is a signed 32-bit distance: 0x80000000 and above fail.
  if (SetFilePointer(g_file, static_cast<LONG>(g_base), nullptr, FILE_BEGIN) ==
      INVALID_SET_FILE_POINTER) {
    return kResultArchiveBroken;
  }
  return kResultOk;
}

ResultCode ReadArchiveHeader() {
  if (!ReadAll(g_headerBytes, kArchiveHeaderSize)) return kResultSystemError;
  g_header = ParseArchiveHeader(g_headerBytes);
  if (g_header.magic != kArchiveMagic) return kResultArchiveBroken;
  if ((g_header.flags & kFlagVersionMask) != kFlagVersion5) return kResultArchiveBroken;
  if (g_header.flags & kFlagKeyEncrypted) {
    if (!ReadAll(g_keyCheckBlock, kKeyCheckBlockSize)) return kResultSystemError;
  }
  return kResultOk;
}

ResultCode SkipToCatalogue() {
  // A signed 32-bit position, as every seek of the stub: a header length
  // that leads before the file's start (or to 2 GiB and beyond) fails.
  if (SetFilePointer(g_file, static_cast<LONG>(g_base + g_header.headerLength), nullptr,
                     FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
    return kResultArchiveBroken;
  }
  return kResultOk;
}

void ResetArchiveState(HANDLE file) {
  g_file = file;
  g_base = 0;
  g_fileSize = 0;
  memset(g_headerBytes, 0, sizeof g_headerBytes);
  g_header = ArchiveHeader{};
  memset(g_keyCheckBlock, 0, sizeof g_keyCheckBlock);
}
