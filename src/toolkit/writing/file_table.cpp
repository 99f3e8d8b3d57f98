// SPDX-License-Identifier: BSD-2-Clause
#include "toolkit/writing/file_table.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "toolkit/crc.h"
#include "toolkit/writing/errors.h"

namespace writing {
namespace {

// Codes the file table from the records in the spool, for file data that
// starts at a given position: to learn its size, and at last into its place.
class FileTableCoder {
 public:
  // Where a coding writes the run, and what it tells of it.
  struct Output {
    uint64_t at;                       // of the run's first byte
    uint32_t crc;                      // continued over the run's bytes
    RunLayout* run;                    // its chunks are added
    std::vector<FileRecord>* records;  // when given, each record as written
  };

  FileTableCoder(ArchiveSink& sink, RunEncoder& encoder, const NamePoolBuilder& pool,
                 uint64_t recordsAt, uint64_t count, uint64_t dataSize)
      : sink_(sink),
        encoder_(encoder),
        pool_(pool),
        recordsAt_(recordsAt),
        count_(count),
        dataSize_(dataSize) {}

  // The run's framed size for data that starts at `dataStart`; with `out`,
  // the run is written too, over the records as they are read: they lie at
  // the end of the room, behind a chunk word's room for every chunk, and a
  // chunk takes at most its plain bytes and its word, so no chunk reaches
  // a record not yet read.
  uint64_t Code(uint64_t dataStart, Output* out) {
    std::vector<uint8_t> records(kBatch * kFileRecordSize);
    plain_.resize(encoder_.chunkSize());
    coded_.resize(kChunkWordSize + kChunkMaxSize);
    filled_ = 0;
    framed_ = 0;
    for (uint64_t first = 0; first < count_;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kBatch, count_ - first));
      sink_.ReadAt(recordsAt_ + first * kFileRecordSize, records.data(), n * kFileRecordSize);
      for (size_t i = 0; i < n; ++i) {
        uint8_t* at = records.data() + i * kFileRecordSize;
        FileRecord r = ParseFileRecord(at);
        const uint64_t position = dataStart + r.dataOffset;
        if (r.packedSize != 0 && position > kMaxSeekPosition) {
          TooLarge("the data of file " + Quoted(pool_.Name(r.name)) +
                   " would start beyond the stub's reach (2 GiB)");
        }
        if (position > kMaxU32) TooLarge("the archive exceeds 4 GiB");
        r.dataOffset = static_cast<uint32_t>(position);
        StoreFileRecord(at, r);
        if (out && out->records) out->records->push_back(r);
      }
      Take(records.data(), n * kFileRecordSize, out);
      first += n;
    }
    if (filled_ > 0) Chunk(out);
    if (dataStart + dataSize_ > kMaxU32) TooLarge("the archive exceeds 4 GiB");
    return framed_;
  }

 private:
  static constexpr size_t kBatch = 4096;

  // Cuts the table's bytes into chunks.
  void Take(const uint8_t* bytes, size_t size, Output* out) {
    while (size > 0) {
      const size_t n = std::min(size, plain_.size() - filled_);
      memcpy(plain_.data() + filled_, bytes, n);
      filled_ += n;
      bytes += n;
      size -= n;
      if (filled_ == plain_.size()) Chunk(out);
    }
  }

  void Chunk(Output* out) {
    bool stored;
    const size_t length =
        PackCatalogueChunk(encoder_.encoder(), encoder_.storeOnly(), plain_.data(), filled_,
                           coded_.data() + kChunkWordSize, &stored);
    if (framed_ + kChunkWordSize + length > kMaxU32) TooLarge("a run of chunks exceeds 32 bits");
    if (out) {
      StoreChunkWord(coded_.data(), ChunkWord{stored, static_cast<uint32_t>(length)});
      sink_.WriteAt(out->at + framed_, coded_.data(), kChunkWordSize + length);
      out->crc = Crc32(coded_.data(), kChunkWordSize + length, out->crc);
      out->run->chunks.push_back(ChunkLayout{static_cast<uint32_t>(framed_),
                                             static_cast<uint32_t>(length),
                                             static_cast<uint32_t>(filled_), stored});
    }
    framed_ += kChunkWordSize + length;
    filled_ = 0;
  }

  ArchiveSink& sink_;
  RunEncoder& encoder_;
  const NamePoolBuilder& pool_;
  uint64_t recordsAt_;
  uint64_t count_;
  uint64_t dataSize_;
  std::vector<uint8_t> plain_;
  std::vector<uint8_t> coded_;  // a chunk word and the data behind it
  size_t filled_ = 0;
  uint64_t framed_ = 0;
};

}  // namespace

FileTableRoom KeepFileTableRoom(Appender& out, uint64_t tableOffset, uint64_t count,
                                uint32_t chunkSize) {
  FileTableRoom room;
  room.tableStart = tableOffset + kFileTableHeaderSize;
  room.end = room.tableStart + WorstFramedSize(count * kFileRecordSize, chunkSize);
  if (room.end > kMaxU32) TooLarge("the archive exceeds 4 GiB");
  out.Zeros(room.end - out.size());
  room.recordsAt = room.end - count * kFileRecordSize;
  return room;
}

uint32_t PlaceFileTable(ArchiveSink& sink, RunEncoder& encoder, const NamePoolBuilder& pool,
                        const FileTableRoom& room, uint64_t count, const FileDataWritten& data,
                        uint32_t catalogueCrc, bool perFile, ArchiveLayout& layout) {
  // The file table's coded size depends on the data positions it holds, and
  // those on its size. Start from the largest size it can have, then move
  // the data closer while the table still fits in front of it; unused room
  // between the two is zero.
  FileTableCoder table(sink, encoder, pool, room.recordsAt, count, data.size);
  uint64_t dataStart = room.end;
  uint64_t framed = table.Code(dataStart, nullptr);
  for (int attempt = 0; attempt < 4; ++attempt) {
    const uint64_t closer = room.tableStart + framed;
    if (closer == dataStart) break;
    const uint64_t moved = table.Code(closer, nullptr);
    if (room.tableStart + moved > closer) break;
    dataStart = closer;
    framed = moved;
  }
  uint8_t head[kFileTableHeaderSize];
  StoreU32(head, static_cast<uint32_t>(count));
  StoreU32(head + 4, static_cast<uint32_t>(framed));
  sink.WriteAt(layout.fileTableOffset, head, sizeof head);
  FileTableCoder::Output place{room.tableStart, Crc32(head, sizeof head, catalogueCrc),
                               &layout.fileRun, perFile ? &layout.files : nullptr};
  if (table.Code(dataStart, &place) != framed) {
    throw std::logic_error("the file table coded to another size");
  }
  ZerosAt(sink, room.tableStart + framed, dataStart - (room.tableStart + framed));
  if (dataStart != room.end) sink.MoveEnd(room.end, dataStart);
  layout.fileRun.offset = static_cast<uint32_t>(room.tableStart);
  layout.fileRun.framedSize = layout.fileRun.sealedSize = static_cast<uint32_t>(framed);
  layout.catalogueEnd = static_cast<uint32_t>(room.tableStart + framed);
  layout.dataStart = static_cast<uint32_t>(dataStart);
  layout.size = static_cast<uint32_t>(dataStart + data.size);
  if (data.lastData) layout.lastDataOffset = static_cast<uint32_t>(dataStart + *data.lastData);
  return place.crc;
}

}  // namespace writing
