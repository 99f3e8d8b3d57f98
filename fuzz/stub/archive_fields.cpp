// SPDX-License-Identifier: BSD-2-Clause
#include "stub/archive_fields.h"

#include <string.h>

#include "codec/fldc4.h"
#include "codec/fldc4_model.h"
#include "format/format.h"

namespace qxfuzz {

namespace {

// The model the field finder decodes coded chunks with.
CodecModel* FieldModel() {
  // The model is allocated once, on first use, and kept for the life of the process, so every walk
  // shares one decoder model.
  static CodecModel* const model = new CodecModel;
  return model;
}

// Enough to reach every record a fuzz input can hold, small enough to keep
// the walk cheap.
constexpr uint32_t kMaxDecoded = 1u << 20;
// Records past this count are still decoded as part of their run, but no fields or places are
// listed for them.
constexpr size_t kMaxRecords = 256;
// A cap on name-byte fields summed over all pool entries, counted by nameBytes_ across the whole
// walk.
constexpr size_t kMaxNameBytes = 4096;
// A cap on chunk words per file data run, applied in FileData.
constexpr size_t kMaxDataChunkWords = 64;

// Walker keeps one cursor, pos_, into the archive. It reads each section in archive order and
// appends what it finds to out_. Each section returns false at the first thing that does not hold,
// which ends the walk.
class Walker {
 public:
  Walker(const uint8_t* archive, size_t size, ArchiveFields* out)
      : a_(archive), size_(size), out_(out) {}

  // The header fields sit at fixed offsets: 0, 1, 2 and 6 to 9. After them the walk jumps to
  // headerLength, which may lie past the end; Has then fails the first read.
  void Walk() {
    if (size_ < kArchiveHeaderSize) return;
    Add(FieldKind::kFlags, 1, 0);
    Add(FieldKind::kOptions, 1, 1);
    Add(FieldKind::kOptions, 1, 2);
    Add(FieldKind::kHeaderLength, 4, 6);
    const uint8_t flags = a_[0];
    keyed_ = (flags & kFlagKeyEncrypted) != 0;
    out_->headerLength = LoadU32(a_ + 6);
    pos_ = out_->headerLength;
    if (!Pool()) return;
    if ((flags & kFlagPassword) && !Password()) return;
    if (!Folders()) return;
    if (!Files()) return;
    FileData();
  }

 private:
  // Comparing pos_ with size_ first keeps size_ - pos_ from wrapping. For example, pos_ 10 with
  // size_ 8 fails for any n, even 0.
  bool Has(uint64_t n) const { return pos_ <= size_ && n <= size_ - pos_; }

  void Add(FieldKind kind, uint8_t width, uint32_t at) {
    // All four offsets are filled, but ReadField and WriteField use only the first `width` of
    // them.
    Field f{kind, width, false, {at, at + 1, at + 2, at + 3}};
    out_->fields.push_back(f);
  }

  // A little-endian count or size at the current position.
  bool Take(FieldKind kind, uint8_t width, uint32_t* value) {
    if (!Has(width)) return false;
    Add(kind, width, static_cast<uint32_t>(pos_));
    *value = width == 2 ? LoadU16(a_ + pos_) : LoadU32(a_ + pos_);
    pos_ += width;
    return true;
  }

  // One chunk at the current position: its word becomes a field; its
  // decoded bytes go to `decoded` (up to kMaxDecoded).
  bool Chunk(std::vector<RunChunk>* chunks, std::vector<uint8_t>* decoded, uint32_t* framed) {
    if (!Has(kChunkWordSize)) return false;
    // A chunk word is big-endian, so its least significant byte, at[0], is the second byte, pos_ +
    // 1.
    Field f{FieldKind::kChunkWord,
            2,
            false,
            {static_cast<uint32_t>(pos_ + 1), static_cast<uint32_t>(pos_), 0, 0}};
    out_->fields.push_back(f);
    ChunkWord word = ParseChunkWord(a_ + pos_);
    pos_ += kChunkWordSize;
    if (!Has(word.length)) return false;
    uint16_t n = 0;
    // A nonzero result from DecodeBlock ends the walk. On success, n is the decoded length placed
    // in scratch_.
    if (DecodeBlock(FieldModel(), a_ + pos_, scratch_, word.length, &n, word.stored ? 1 : 0) != 0)
      return false;
    RunChunk c{static_cast<uint32_t>(pos_), word.length, word.stored,
               static_cast<uint32_t>(decoded->size()), n};
    // A chunk that would push the run past kMaxDecoded is neither appended nor recorded.
    if (decoded->size() + n > kMaxDecoded) return false;
    decoded->insert(decoded->end(), scratch_, scratch_ + n);
    if (chunks) chunks->push_back(c);
    pos_ += word.length;
    *framed = kChunkWordSize + word.length;
    return true;
  }

  bool RunBySize(uint32_t size, std::vector<RunChunk>* chunks, std::vector<uint8_t>* decoded) {
    // Whole chunks are read until the run reaches `size`, so the last chunk may overshoot it. A
    // size of 0 reads no chunk.
    while (decoded->size() < size) {
      uint32_t framed;
      if (!Chunk(chunks, decoded, &framed)) return false;
    }
    return true;
  }

  // This is a linear search over the run's chunks. A byte of a coded chunk has no one-to-one
  // archive position, so it fails. For example, with decodedStart 10, length 5 and dataAt 200, d
  // 12 maps to 202.
  static bool MapDecoded(const std::vector<RunChunk>& chunks, uint32_t d, uint32_t* at) {
    for (const RunChunk& c : chunks) {
      if (d >= c.decodedStart && d - c.decodedStart < c.decodedLength) {
        if (!c.stored) return false;
        *at = c.dataAt + (d - c.decodedStart);
        return true;
      }
    }
    return false;
  }

  // A field of a table record at decoded offset d, when all its bytes lie in
  // stored chunks.
  void AddRecordField(const std::vector<RunChunk>& chunks, FieldKind kind, uint8_t width,
                      uint32_t d) {
    // If any byte fails to map, the whole field is dropped.
    Field f{kind, width, true, {0, 0, 0, 0}};
    for (uint8_t i = 0; i < width; ++i) {
      if (!MapDecoded(chunks, d + i, &f.at[i])) return;
    }
    out_->fields.push_back(f);
  }

  RecordPlace Place(const std::vector<RunChunk>& chunks, uint32_t d, uint32_t size) {
    // Unlike AddRecordField, a partly mapped record is still kept. Its unmapped offsets stay 0 and
    // `whole` becomes false.
    RecordPlace place{std::vector<uint32_t>(size), true};
    for (uint32_t i = 0; i < size; ++i) {
      if (!MapDecoded(chunks, d + i, &place.at[i])) place.whole = false;
    }
    return place;
  }

  bool Pool() {
    uint32_t count;
    if (!Take(FieldKind::kCount, 2, &count)) return false;
    out_->poolCount = count;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t decodedSize, framedSize;
      if (!Take(FieldKind::kSize, 2, &decodedSize) || !Take(FieldKind::kSize, 2, &framedSize)) {
        return false;
      }
      out_->entrySizes.push_back(decodedSize);
      if (keyed_) {
        // Keyed entries are skipped as ciphertext rounded up to 16 bytes. For example, a
        // framedSize of 17 skips 32 bytes.
        uint64_t cipher = (uint64_t{framedSize} + 15) & ~uint64_t{15};
        if (!Has(cipher)) return false;
        pos_ += cipher;
        continue;
      }
      std::vector<RunChunk> chunks;
      std::vector<uint8_t> decoded;
      if (!RunBySize(decodedSize, &chunks, &decoded)) return false;
      for (const RunChunk& c : chunks) {
        if (!c.stored) continue;
        // Every data byte of a stored chunk becomes a name-byte field; bytes of coded chunks are
        // never listed.
        for (uint32_t k = 0; k < c.length && nameBytes_ < kMaxNameBytes; ++k, ++nameBytes_) {
          Field f{FieldKind::kNameByte, 1, true, {c.dataAt + k, 0, 0, 0}};
          out_->fields.push_back(f);
        }
      }
    }
    return true;
  }

  bool Password() {
    uint32_t blockLength;
    if (!Take(FieldKind::kSize, 2, &blockLength)) return false;
    // The word at the start of the block is listed without moving the cursor, because blockLength
    // already covers it.
    if (Has(kChunkWordSize)) {
      Field f{FieldKind::kChunkWord,
              2,
              false,
              {static_cast<uint32_t>(pos_ + 1), static_cast<uint32_t>(pos_), 0, 0}};
      out_->fields.push_back(f);
    }
    if (!Has(blockLength)) return false;
    pos_ += blockLength;
    return true;
  }

  bool Folders() {
    uint32_t count, spare;
    if (!Take(FieldKind::kCount, 2, &count)) return false;
    // A count of 0 has no spare word and no table.
    if (count == 0) return true;
    if (!Take(FieldKind::kSize, 2, &spare)) return false;
    std::vector<RunChunk> chunks;
    std::vector<uint8_t> decoded;
    const bool complete = RunBySize(count * kFolderRecordSize, &chunks, &decoded);
    // Records are listed even when the run stopped early; `complete` is only returned afterwards.
    // folderIds gets only records that were fully decoded.
    for (uint32_t i = 0; i < count && i < kMaxRecords; ++i) {
      const uint32_t d = i * kFolderRecordSize;
      if (d + kFolderRecordSize <= decoded.size()) {
        out_->folderIds.push_back(LoadU16(decoded.data() + d));
      }
      AddRecordField(chunks, FieldKind::kFolderId, 2, d);
      AddRecordField(chunks, FieldKind::kNameRef, 4, d + 2);
      AddRecordField(chunks, FieldKind::kFolderLink, 2, d + 6);
      AddRecordField(chunks, FieldKind::kFolderLink, 2, d + 8);
      out_->folderRecords.push_back(Place(chunks, d, kFolderRecordSize));
    }
    return complete;
  }

  bool Files() {
    uint32_t count, framedTotal;
    if (!Take(FieldKind::kCount, 4, &count) || !Take(FieldKind::kSize, 4, &framedTotal)) {
      return false;
    }
    if (framedTotal == 0) return true;
    std::vector<uint8_t> decoded;
    uint64_t framedCount = 0;
    bool complete = true;
    // At least one chunk is always read. Reading stops once the framed bytes reach framedTotal, or
    // when a chunk fails.
    do {
      uint32_t framed;
      if (!Chunk(&fileChunks_, &decoded, &framed)) {
        complete = false;
        break;
      }
      framedCount += framed;
    } while (framedCount < framedTotal);
    for (uint32_t i = 0; i < count && i < kMaxRecords; ++i) {
      const uint32_t d = i * kFileRecordSize;
      if (d + kFileRecordSize <= decoded.size()) {
        FileRecord r = ParseFileRecord(decoded.data() + d);
        out_->dataOffsets.push_back(r.dataOffset);
        out_->fileSizes.push_back(r.packedSize);
        out_->fileSizes.push_back(r.originalSize);
        // For example, chunked data with packedSize 100 covers 100 bytes, unchunked data covers
        // originalSize, and a packedSize of 0 covers nothing.
        out_->dataSpans.push_back({r.dataOffset, r.packedSize == 0 ? 0
                                                 : IsChunked(r)    ? r.packedSize
                                                                   : r.originalSize});
        if (!keyed_ && IsChunked(r)) data_.push_back({r.dataOffset, r.packedSize});
        const uint64_t cipher = (uint64_t{r.packedSize} + 15) & ~uint64_t{15};
        // A run is listed only when its whole ciphertext fits. For example, dataOffset 1000 with
        // packedSize 20 gives 32 bytes of ciphertext, which needs size_ of at least 1032.
        if (keyed_ && IsChunked(r) && r.packedSize != 0 && r.dataOffset <= size_ &&
            cipher <= size_ - r.dataOffset) {
          out_->keyedRuns.push_back({r.dataOffset, r.packedSize});
        }
      }
      AddRecordField(fileChunks_, FieldKind::kAttributes, 2, d);
      AddRecordField(fileChunks_, FieldKind::kFolderId, 2, d + 2);
      AddRecordField(fileChunks_, FieldKind::kTime, 4, d + 4);
      AddRecordField(fileChunks_, FieldKind::kTime, 4, d + 8);
      AddRecordField(fileChunks_, FieldKind::kTime, 4, d + 12);
      AddRecordField(fileChunks_, FieldKind::kFileSize, 4, d + 16);
      AddRecordField(fileChunks_, FieldKind::kFileSize, 4, d + 20);
      AddRecordField(fileChunks_, FieldKind::kDataOffset, 4, d + 24);
      AddRecordField(fileChunks_, FieldKind::kNameRef, 4, d + 28);
      AddRecordField(fileChunks_, FieldKind::kMethod, 4, d + 32);
      out_->fileRecords.push_back(Place(fileChunks_, d, kFileRecordSize));
    }
    return complete;
  }

  // The chunk words of plain chunked file data.
  void FileData() {
    // The cursor jumps to each queued offset. Clearing `decoded` after each chunk applies
    // kMaxDecoded per chunk, and a failed chunk ends only that run.
    for (const auto& [offset, packedSize] : data_) {
      pos_ = offset;
      uint64_t framedCount = 0;
      std::vector<uint8_t> decoded;
      for (size_t n = 0; framedCount < packedSize && n < kMaxDataChunkWords; ++n) {
        uint32_t framed;
        if (!Chunk(nullptr, &decoded, &framed)) break;
        framedCount += framed;
        decoded.clear();
      }
    }
  }

  const uint8_t* a_;
  size_t size_;
  ArchiveFields* out_;
  bool keyed_ = false;
  uint64_t pos_ = 0;
  size_t nameBytes_ = 0;
  std::vector<RunChunk> fileChunks_;
  std::vector<std::pair<uint32_t, uint32_t>> data_;
  uint8_t scratch_[kChunkMaxSize];
};

}  // namespace

// 181 × 157 = 28417 = 111 × 256 + 1, so the two products are inverses modulo 256 and PlainByte
// undoes StoredByte.
uint8_t StoredByte(uint8_t plain) {
  return static_cast<uint8_t>(181u * plain);
}
uint8_t PlainByte(uint8_t stored) {
  return static_cast<uint8_t>(157u * stored);
}

ArchiveFields FindFields(const uint8_t* archive, size_t size) {
  ArchiveFields out;
  Walker(archive, size, &out).Walk();
  return out;
}

// Bytes are assembled least significant first from at[]. Stored bytes are mapped back to plain
// first. A chunk word's at {pos+1, pos} therefore reads it as big-endian.
uint32_t ReadField(const uint8_t* archive, const Field& field) {
  uint32_t value = 0;
  for (uint8_t i = 0; i < field.width; ++i) {
    uint8_t b = archive[field.at[i]];
    if (field.stored) b = PlainByte(b);
    value |= static_cast<uint32_t>(b) << (8 * i);
  }
  return value;
}

// This is the inverse of ReadField: the value is split least significant first, and each byte is
// mapped to its stored form when the field is stored.
void WriteField(uint8_t* archive, const Field& field, uint32_t value) {
  for (uint8_t i = 0; i < field.width; ++i) {
    uint8_t b = static_cast<uint8_t>(value >> (8 * i));
    archive[field.at[i]] = field.stored ? StoredByte(b) : b;
  }
}

}  // namespace qxfuzz
