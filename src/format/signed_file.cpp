// SPDX-License-Identifier: BSD-2-Clause
#include "format/signed_file.h"

#include "format/format.h"

namespace {

// Offsets in the PE headers.
constexpr uint32_t kNewHeaderAt = 0x3C;        // in the MS-DOS header: the PE signature's offset
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr uint32_t kSectionCountAt = 6;        // from the signature
constexpr uint32_t kOptionalSizeAt = 20;       // from the signature
constexpr uint32_t kOptionalAt = 24;           // from the signature
constexpr uint16_t kPe32PlusMagic = 0x20B;     // 64-bit optional header
constexpr uint32_t kDirectoriesAt32 = 96;      // from the optional header: PE32
constexpr uint32_t kDirectoriesAt64 = 112;     // PE32+
constexpr uint32_t kSecurityDirectory = 4;     // its index among the directories
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kRawSizeAt = 16;  // in a section header
constexpr uint32_t kRawDataAt = 20;
// Bytes from the signature to the end of the security directory, at most.
constexpr uint32_t kPeNeeded = kOptionalAt + kDirectoriesAt64 + 8 * (kSecurityDirectory + 1);

}  // namespace

uint32_t CertificateTableStart(const uint8_t* headers, uint32_t available, uint32_t fileSize) {
  if (available > kHeaderPageSize) available = kHeaderPageSize;
  if (available < kPeNeeded || headers[0] != 'M' || headers[1] != 'Z') return 0;
  const uint32_t pe = LoadU32(headers + kNewHeaderAt);
  if (pe > available - kPeNeeded || LoadU32(headers + pe) != kPeSignature) return 0;
  const uint32_t optional = pe + kOptionalAt;
  const uint32_t directories =
      optional +
      (LoadU16(headers + optional) == kPe32PlusMagic ? kDirectoriesAt64 : kDirectoriesAt32);
  // The count of directories stands right before them.
  if (LoadU32(headers + directories - 4) <= kSecurityDirectory) return 0;
  const uint32_t start = LoadU32(headers + directories + 8 * kSecurityDirectory);
  const uint32_t size = LoadU32(headers + directories + 8 * kSecurityDirectory + 4);
  if (size == 0 || start > fileSize || fileSize - start != size) return 0;
  // The table lies behind the image: behind the raw data of every section.
  uint32_t at = optional + LoadU16(headers + pe + kOptionalSizeAt);
  for (uint32_t n = LoadU16(headers + pe + kSectionCountAt); n > 0; --n) {
    if (at > available - kSectionHeaderSize) return 0;
    const uint32_t raw = LoadU32(headers + at + kRawDataAt);
    const uint32_t rawSize = LoadU32(headers + at + kRawSizeAt);
    if (raw > start || rawSize > start - raw) return 0;
    at += kSectionHeaderSize;
  }
  return start;
}
