// SPDX-License-Identifier: BSD-2-Clause
#include "toolkit/writing/sections.h"

#include <string>
#include <vector>

#include "format/extension.h"
#include "toolkit/encryptor.h"
#include "toolkit/writing/errors.h"

namespace writing {
namespace {

// Every extension record opens with a 16-bit tag and a 32-bit length of its body.
void AppendRecordHeader(Appender& out, uint16_t tag, uint64_t length) {
  out.U16(tag);
  out.U32(static_cast<uint32_t>(length));
}

// The size AppendExtension writes, for the header length.
uint64_t ExtensionSize(const ArchiveDescription& d, uint64_t files, const FolderTable& folders) {
  // Must add up the same records AppendExtension writes, in the same cases: with 10 files and
  // nothing optional it is the header, two record headers, the catalogue check and 10 data checks.
  return kExtensionHeaderSize + kExtensionRecordHeaderSize + kCatalogueCheckSize +
         kExtensionRecordHeaderSize + files * kDataCheckSize +
         (d.unixModes ? kExtensionRecordHeaderSize + files * kUnixModeSize : 0) +
         (d.writer.empty() ? 0 : kExtensionRecordHeaderSize + d.writer.size()) +
         (folders.times.empty()
              ? 0
              : kExtensionRecordHeaderSize + folders.times.size() * kFolderMarkSize) +
         (d.keyDerivation ? kExtensionRecordHeaderSize + kKeyDerivationSize +
                                kExtensionRecordHeaderSize + (files + 1) * kAuthTagSize
                          : 0);
}

// Writes the extension behind the fixed header: tags 1, 2, 3 (without
// unixModes none), 4 (with a writer's name), 7 (when a folder has a time or
// a mode), 5 and 6 (with the key derivation), the checks and tags zero until
// they are known.
ExtensionLayout AppendExtension(Appender& out, const ArchiveDescription& d, FileList& files,
                                const FolderTable& folders) {
  const uint64_t count = files.size();
  ExtensionLayout place;
  place.offset = out.position();
  // The size is needed first, because the extension's second word holds it less the fixed header.
  place.size = static_cast<uint32_t>(ExtensionSize(d, count, folders));
  out.U32(kExtensionMagic);
  out.U32(place.size - kExtensionHeaderSize);
  AppendRecordHeader(out, kTagCatalogueCheck, kCatalogueCheckSize);
  // Each place field keeps the offset of a record's body so its zero bytes can be written over
  // once the values are known.
  place.catalogueCheck = out.position();
  out.Zeros(kCatalogueCheckSize);
  AppendRecordHeader(out, kTagDataChecks, count * kDataCheckSize);
  place.dataChecks = out.position();
  out.Zeros(count * kDataCheckSize);
  if (d.unixModes) {
    AppendRecordHeader(out, kTagUnixModes, count * kUnixModeSize);
    place.unixModes = out.position();
    // The file list is read one by one, so it is rewound to give one mode per file in list order.
    files.Rewind();
    for (uint64_t i = 0; i < count; ++i) out.U16(files.Next().mode);
  }
  if (!d.writer.empty()) {
    AppendRecordHeader(out, kTagWriter, d.writer.size());
    place.writer = out.position();
    out.Append(reinterpret_cast<const uint8_t*>(d.writer.data()), d.writer.size());
  }
  if (!folders.times.empty()) {
    AppendRecordHeader(out, kTagFolderMarks, folders.times.size() * kFolderMarkSize);
    place.folderMarks = out.position();
    // Each folder mark is its time followed by its mode, in table order; times and modes have the
    // same length.
    for (size_t i = 0; i < folders.times.size(); ++i) {
      out.U32(folders.times[i]);
      out.U16(folders.modes[i]);
    }
  }
  if (d.keyDerivation) {
    // Only tags 5 and 6 go through StoredTag.
    AppendRecordHeader(out, StoredTag(kTagKeyDerivation), kKeyDerivationSize);
    place.keyDerivation = out.position();
    const auto record =
        KeyDerivationRecord(d.keyDerivation->iterations, d.keyDerivation->salt.data());
    out.Append(record.data(), record.size());
    // Room for one tag per file and one more.
    AppendRecordHeader(out, StoredTag(kTagAuthentication), (count + 1) * kAuthTagSize);
    place.authentication = out.position();
    out.Zeros((count + 1) * kAuthTagSize);
  }
  return place;
}

}  // namespace

void AppendHeaderRegion(const ArchiveDescription& d, const ArchiveKeys* keys, FileList& files,
                        const FolderTable& folders, Appender& out, ArchiveLayout& layout) {
  ArchiveHeader& header = layout.header;
  // The version flag is always set; the key and password flags follow the description.
  header.flags = static_cast<uint8_t>(kFlagVersion5 | (d.key ? kFlagKeyEncrypted : 0) |
                                      (d.password ? kFlagPassword : 0));
  header.options1 = d.createFolderTree ? kOptions1FolderTree : 0;
  header.options2 = d.createFolderTree ? kOptions2FolderTree : 0;
  header.reserved = 0;
  header.magic = kArchiveMagic;
  // The same pieces, in the same order, as appended below; the extension counts only when the
  // description asks for it.
  const uint64_t headerLength = kArchiveHeaderSize + (d.key ? kKeyCheckBlockSize : 0) +
                                (d.extension ? ExtensionSize(d, files.size(), folders) : 0) +
                                d.extraHeaderBytes;
  // Refused before any byte is appended.
  if (headerLength > kMaxSeekPosition) TooLarge("the header region is beyond the stub's reach");
  header.headerLength = static_cast<uint32_t>(headerLength);
  uint8_t fixed[kArchiveHeaderSize];
  StoreArchiveHeader(fixed, header);
  out.Append(fixed, sizeof fixed);
  if (d.key) {
    layout.keyCheckOffset = out.position();
    uint8_t block[kKeyCheckBlockSize];
    // keys must be non-null whenever d.key is set.
    MakeKeyCheckBlock(keys->aes, block);
    out.Append(block, sizeof block);
  }
  if (d.extension) layout.extension = AppendExtension(out, d, files, folders);
  // The extra header bytes are zeros that take the region up to headerLength.
  out.Zeros(d.extraHeaderBytes);
}

void AppendNamePool(const ArchiveKeys* keys, const NamePoolBuilder& pool, RunEncoder& encoder,
                    Appender& out, ArchiveLayout& layout) {
  layout.poolOffset = out.position();
  const auto& poolEntries = pool.entries();
  // The builder refuses more than kMaxPoolEntries entries, so the count fits 16 bits; each entry
  // then gets its decoded size, its framed size and its sealed bytes.
  out.U16(static_cast<uint16_t>(poolEntries.size()));
  for (const std::vector<uint8_t>& entry : poolEntries) {
    PoolEntryLayout place;
    place.offset = out.position();
    // The builder keeps an entry small enough that its worst framed size fits 16 bits at the chunk
    // size it was built with.
    place.decodedSize = static_cast<uint16_t>(entry.size());
    SealedRun run =
        Seal(encoder.Encode(entry.data(), entry.size()), keys ? &keys->aes : nullptr, true);
    out.U16(place.decodedSize);
    // This word holds the framed size; the sealed bytes that follow can be up to 15 more when a
    // key rounds them up.
    out.U16(static_cast<uint16_t>(run.layout.framedSize));
    // The run's offset is that of its first sealed byte, past both words.
    run.layout.offset = out.position();
    out.Append(run.bytes);
    place.run = std::move(run.layout);
    layout.poolEntries.push_back(std::move(place));
  }
}

void AppendPasswordBlock(const ArchiveDescription& d, RunEncoder& encoder, Appender& out,
                         ArchiveLayout& layout) {
  if (d.password) {
    layout.passwordOffset = out.position();
    // The password goes in with a terminating zero, coded at kChunkMaxSize and never encrypted, so
    // its sealed size equals its framed size.
    std::vector<uint8_t> text(d.password->begin(), d.password->end());
    text.push_back(0);
    SealedRun chunk = Seal(encoder.Encode(text.data(), text.size(), kChunkMaxSize), nullptr, true);
    out.U16(static_cast<uint16_t>(chunk.layout.framedSize));
    chunk.layout.offset = out.position();
    out.Append(chunk.bytes);
    layout.passwordChunk = std::move(chunk.layout);
  }
}

void AppendFolderTable(const FolderTable& folders, RunEncoder& encoder, Appender& out,
                       ArchiveLayout& layout) {
  layout.folderTableOffset = out.position();
  // The layout keeps its own copies of the records and the index.
  layout.folders = folders.records;
  layout.folderTableIndex = folders.tableIndex;
  // The count is written even for no folders, and then nothing follows it.
  out.U16(static_cast<uint16_t>(folders.records.size()));
  if (!folders.records.empty()) {
    std::vector<uint8_t> table(folders.records.size() * kFolderRecordSize);
    for (size_t i = 0; i < folders.records.size(); ++i) {
      StoreFolderRecord(table.data() + i * kFolderRecordSize, folders.records[i]);
    }
    // The folder table is coded at the encoder's own chunk size and never encrypted.
    SealedRun run = Seal(encoder.Encode(table.data(), table.size()), nullptr, true);
    // The stub discards this word; it holds the run's framed size when that fits.
    out.U16(run.layout.framedSize <= 0xFFFF ? static_cast<uint16_t>(run.layout.framedSize) : 0);
    run.layout.offset = out.position();
    out.Append(run.bytes);
    layout.folderRun = std::move(run.layout);
  }
}

}  // namespace writing
