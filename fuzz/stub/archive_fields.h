// SPDX-License-Identifier: BSD-2-Clause
// Where the fields of an archive lie, found by walking its structure as the
// stub reads it: the header, the name pool, the password block, the folder
// and file tables (their records too, where they lie in stored chunks) and
// the chunk words of plain chunked file data. The structure-aware mutator of
// the stub fuzzer rewrites these fields in place, so that counts, sizes,
// links and chunk words stay close to plausible values instead of turning
// into noise.
//
// The walk follows the archive as far as it can and stops quietly at the
// first thing that does not hold; whatever it found up to there is listed.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <utility>
#include <vector>

namespace qxfuzz {

enum class FieldKind : uint8_t {
  kFlags,
  kOptions,
  kHeaderLength,
  kCount,       // poolCount, folderCount, fileCount
  kSize,        // decodedSize, framedSize, blockLength, spareWord, framedTotal
  kChunkWord,   // big-endian; bit 15 stored, bits 0-14 the length
  kNameByte,    // a byte of a name, in a stored chunk of a plain pool entry
  kFolderId,    // of a folder record or a file record
  kFolderLink,  // nextSibling, firstChild
  kNameRef,
  kFileSize,  // originalSize, packedSize
  kDataOffset,
  kMethod,
  kTime,
  kAttributes,
};

struct Field {
  FieldKind kind;
  uint8_t width;   // 1, 2 or 4 bytes
  bool stored;     // each byte passes through the stored-byte map
  uint32_t at[4];  // archive offset of each byte, least significant first
};

// One chunk of a run, as the walk found it.
struct RunChunk {
  uint32_t dataAt;  // archive offset of its data
  uint32_t length;  // data bytes
  bool stored;
  uint32_t decodedStart;  // decoded offset of its first byte within the run
  uint32_t decodedLength;
};

// Where one record lies in its table: the archive offset of each of its
// bytes, or none when a byte lies in a coded chunk or was not decoded.
struct RecordPlace {
  std::vector<uint32_t> at;
  bool whole;
};

// Where one file's data lies, as its data check covers it: `size` bytes
// (before rounding up to whole cipher blocks) from archive offset `offset`.
struct DataSpan {
  uint32_t offset;
  uint32_t size;  // packedSize for chunked data, originalSize for unchunked, 0 for none
};

struct ArchiveFields {
  std::vector<Field> fields;
  uint32_t headerLength = 0;
  uint32_t poolCount = 0;
  std::vector<uint32_t> entrySizes;
  std::vector<uint16_t> folderIds;
  std::vector<uint32_t> dataOffsets;
  std::vector<uint32_t> fileSizes;
  std::vector<RecordPlace> folderRecords;
  std::vector<RecordPlace> fileRecords;
  // One per file record read, in table order.
  std::vector<DataSpan> dataSpans;
  // Chunked data of a key-encrypted archive that lies whole in the archive:
  // dataOffset and packedSize (the ciphertext is RoundUp16 of it).
  std::vector<std::pair<uint32_t, uint32_t>> keyedRuns;
};

// Decodes coded chunks with a model of its own to follow them.
ArchiveFields FindFields(const uint8_t* archive, size_t size);

uint32_t ReadField(const uint8_t* archive, const Field& field);
void WriteField(uint8_t* archive, const Field& field, uint32_t value);

// The stored form of a plain byte and back.
uint8_t StoredByte(uint8_t plain);
uint8_t PlainByte(uint8_t stored);

}  // namespace qxfuzz
