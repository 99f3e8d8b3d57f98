// SPDX-License-Identifier: BSD-2-Clause
#include "toolkit/writer.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "format/extension.h"
#include "format/signed_file.h"
#include "toolkit/archive_keys.h"
#include "toolkit/crc.h"
#include "toolkit/writing/errors.h"
#include "toolkit/writing/file_table.h"
#include "toolkit/writing/folder_table.h"
#include "toolkit/writing/name_pool.h"
#include "toolkit/writing/packing.h"
#include "toolkit/writing/pipeline.h"
#include "toolkit/writing/sections.h"
#include "toolkit/writing/sink.h"
#include "toolkit/writing/validation.h"

using namespace writing;

namespace {

// The files' names and folders and modes, each name into the pool.
void CheckFiles(const ArchiveDescription& d, FileList& files, NamePoolBuilder& pool) {
  files.Rewind();
  for (uint64_t i = 0; i < files.size(); ++i) {
    const FileEntry& f = files.Next();
    CheckName(f.name, "file", d.nameRules);
    if (f.folder < -1 || f.folder >= static_cast<int>(d.folders.size())) {
      Refuse("file " + Quoted(f.name) + ": folder index " + std::to_string(f.folder) +
             " names no folder");
    }
    pool.Add(f.name);
    if (f.mode > kUnixModeMask) {
      Refuse("file " + Quoted(f.name) + ": mode " + std::to_string(f.mode) +
             " has bits beyond 07777");
    }
  }
}

// Where each file's data lies, from where the data starts on.
void PlaceFileData(std::vector<RunLayout>& runs, ArchiveLayout& layout) {
  uint64_t position = layout.dataStart;
  for (RunLayout& run : runs) {
    run.offset = static_cast<uint32_t>(position);
    position += run.sealedSize;
    layout.fileData.push_back(std::move(run));
  }
}

// The catalogue's check (tag 1), once the file table is known; the data
// checks went out with the records.
void WriteCatalogueCheck(ArchiveSink& sink, const ArchiveLayout& layout, uint32_t crc) {
  const ExtensionLayout& e = layout.extension;
  if (e.offset == 0) return;
  uint8_t check[kCatalogueCheckSize];
  StoreU32(check, layout.catalogueEnd - layout.poolOffset);
  StoreU32(check + 4, crc);
  sink.WriteAt(e.catalogueCheck, check, sizeof check);
}

// The authentication tag of the header and the catalogue (tag 6's first):
// every byte from the archive's first to the catalogue's last but the tags,
// read back from the sink.
void WriteCatalogueTag(ArchiveSink& sink, const ArchiveLayout& layout, const ArchiveKeys& keys,
                       uint64_t fileCount) {
  const uint64_t tagsAt = layout.extension.authentication;
  const uint64_t tagsEnd = tagsAt + (fileCount + 1) * kAuthTagSize;
  TagMaker tag = TagMaker::Catalogue(keys);
  std::vector<uint8_t> piece(1 << 16);
  for (uint64_t at = 0; at < layout.catalogueEnd;) {
    if (at == tagsAt) at = tagsEnd;
    const uint64_t stop = at < tagsAt ? tagsAt : layout.catalogueEnd;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(stop - at, piece.size()));
    sink.ReadAt(at, piece.data(), n);
    tag.Add(piece.data(), n);
    at += n;
  }
  sink.WriteAt(tagsAt, tag.Finish().data(), kAuthTagSize);
}

// The archive's keys, derived once: null without a key.
std::unique_ptr<ArchiveKeys> KeysOf(const ArchiveDescription& d) {
  if (!d.key) return nullptr;
  if (!d.keyDerivation) return std::make_unique<ArchiveKeys>(DeriveArchiveKeys(*d.key, nullptr));
  const auto record =
      KeyDerivationRecord(d.keyDerivation->iterations, d.keyDerivation->salt.data());
  return std::make_unique<ArchiveKeys>(DeriveArchiveKeys(*d.key, record.data()));
}

// Writes the archive; with `perFile`, its layout tells where each file's
// record and data lie.
ArchiveLayout Write(const ArchiveDescription& d, ArchiveSink& sink, bool perFile) {
  CheckOptions(d);
  if (d.fileList && !d.files.empty()) Refuse("the files are given both as entries and as a list");
  EntryList entries(d.files);
  FileList& files = d.fileList ? *d.fileList : entries;
  const uint64_t count = files.size();
  if (count * kFileRecordSize > kMaxU32) {
    TooLarge(std::to_string(count) + " files; the file table must fit in 32 bits");
  }
  NamePoolBuilder pool(d.poolEntryLimit, d.chunkSize);
  const FolderTable folders = BuildFolderTable(d.folders, d.nameRules, pool);
  CheckFiles(d, files, pool);

  const std::unique_ptr<ArchiveKeys> keys = KeysOf(d);
  RunEncoder encoder(d.chunkSize, d.storeOnly);
  ArchiveLayout layout;
  Appender out(sink);
  AppendHeaderRegion(d, keys.get(), files, folders, out, layout);

  // The catalogue, whose CRC-32 the extension keeps.
  out.Check(true);
  AppendNamePool(keys.get(), pool, encoder, out, layout);
  AppendPasswordBlock(d, encoder, out, layout);
  AppendFolderTable(folders, encoder, out, layout);
  layout.fileTableOffset = out.position();
  out.Check(false);

  // File data, whose positions the file table holds: written first, behind
  // room for the largest file table there can be, where the files' records
  // wait. Then the table, into its place, and the data moved up to it.
  const FileTableRoom room = KeepFileTableRoom(out, layout.fileTableOffset, count, d.chunkSize);
  const uint32_t tagsAt = layout.extension.authentication;
  RecordSpool spool(sink, room.recordsAt, layout.extension.dataChecks,
                    tagsAt != 0 ? tagsAt + kAuthTagSize : 0);
  std::vector<RunLayout> runs;
  const FileDataWritten data = WriteFileData(d, keys.get(), files, pool, folders, encoder, sink,
                                             spool, perFile ? &runs : nullptr);
  const uint32_t crc =
      PlaceFileTable(sink, encoder, pool, room, count, data, out.crc(), perFile, layout);
  PlaceFileData(runs, layout);
  WriteCatalogueCheck(sink, layout, crc);
  if (tagsAt != 0) WriteCatalogueTag(sink, layout, *keys, count);
  return layout;
}

}  // namespace

void ArchiveSink::ReadAt(uint64_t, uint8_t*, size_t) {
  throw std::logic_error("this output cannot read back what was written to it");
}

void RefreshChecks(ArchiveImage& image) {
  const ArchiveLayout& layout = image.layout;
  const ExtensionLayout& e = layout.extension;
  if (e.offset == 0) return;
  if (image.bytes.size() != layout.size) {
    throw std::logic_error("the archive's bytes no longer have the size of its layout");
  }
  uint8_t* bytes = image.bytes.data();
  const uint32_t catalogueLength = layout.catalogueEnd - layout.poolOffset;
  StoreU32(bytes + e.catalogueCheck, catalogueLength);
  StoreU32(bytes + e.catalogueCheck + 4, Crc32(bytes + layout.poolOffset, catalogueLength));
  for (size_t i = 0; i < layout.fileData.size(); ++i) {
    const RunLayout& data = layout.fileData[i];
    StoreU32(bytes + e.dataChecks + i * kDataCheckSize,
             Crc32(bytes + data.offset, data.sealedSize));
  }
}

ArchiveLayout WriteArchive(const ArchiveDescription& d, ArchiveSink& sink) {
  return Write(d, sink, false);
}

ArchiveImage BuildArchive(const ArchiveDescription& d) {
  MemorySink sink;
  ArchiveImage image;
  image.layout = Write(d, sink, true);
  image.bytes = std::move(sink.bytes());
  return image;
}

namespace {

void CheckJoined(uint64_t stubSize, const ArchiveLayout& layout, uint64_t archiveSize) {
  if (stubSize > kMaxSeekPosition) {
    TooLarge("the stub is beyond the reach of its own seeks (2 GiB)");
  }
  // File data lies in table order: the last to start is the farthest.
  if (layout.lastDataOffset != 0 && stubSize + layout.lastDataOffset > kMaxSeekPosition) {
    TooLarge("file data would start beyond the stub's reach (2 GiB) in the joined file");
  }
  // The stub finds its trailer with a 32-bit seek from the end (behind at
  // most 7 bytes of padding for signing).
  if (stubSize + archiveSize + kCertificateTableAlignment - 1 + kTrailerSize > kMaxU32) {
    TooLarge("the self-extracting file would reach 4 GiB");
  }
}

}  // namespace

void CheckAppendToStub(uint64_t stubSize, const ArchiveImage& archive) {
  CheckJoined(stubSize, archive.layout, archive.bytes.size());
}

void CheckAppendToStub(uint64_t stubSize, const ArchiveLayout& archive) {
  CheckJoined(stubSize, archive, archive.size);
}

std::array<uint8_t, kTrailerSize> SelfExtractorTrailer(uint64_t stubSize) {
  if (stubSize > kMaxSeekPosition) {
    TooLarge("the stub is beyond the reach of its own seeks (2 GiB)");
  }
  std::array<uint8_t, kTrailerSize> trailer;
  StoreU32(trailer.data(), static_cast<uint32_t>(stubSize));
  return trailer;
}

uint32_t SigningPadding(uint64_t stubAndArchive) {
  const uint64_t used = (stubAndArchive + kTrailerSize) % kCertificateTableAlignment;
  return used == 0 ? 0 : static_cast<uint32_t>(kCertificateTableAlignment - used);
}

std::vector<uint8_t> AppendToStub(std::span<const uint8_t> stub, const ArchiveImage& archive,
                                  bool alignForSigning) {
  CheckAppendToStub(stub.size(), archive);
  std::vector<uint8_t> joined;
  joined.reserve(stub.size() + archive.bytes.size() + kCertificateTableAlignment + kTrailerSize);
  joined.insert(joined.end(), stub.begin(), stub.end());
  joined.insert(joined.end(), archive.bytes.begin(), archive.bytes.end());
  if (alignForSigning) joined.resize(joined.size() + SigningPadding(joined.size()), 0);
  const std::array<uint8_t, kTrailerSize> trailer = SelfExtractorTrailer(stub.size());
  joined.insert(joined.end(), trailer.begin(), trailer.end());
  return joined;
}
