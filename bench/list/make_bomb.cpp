// SPDX-License-Identifier: BSD-2-Clause
// Writes an archive (without a stub) made to cost its readers memory or
// time, for bench_bombs.sh:
//   make_bomb pool OUT     65535 name-pool entries of 65535 zero bytes each,
//                          which no record names (about 20 MB), past the
//                          pool's limit
//   make_bomb table OUT    a file table of 16.7 million records alike
//                          (about 3 MB), past the table's limit
//   make_bomb chain OUT    65535 folders nested in one chain, all of one name
//   make_bomb pool-limit OUT   name-pool entries of 65535 bytes within the
//                          pool's limit (128 times its bytes)
//   make_bomb table-limit OUT  15 million empty files' records within the
//                          file table's limit (64 times its bytes)
//   make_bomb names OUT    100,000 records alternating between two names of
//                          65530 bytes
//   make_bomb overlap OUT  1638 records of distinct names sharing one data
//                          region of a few KB that decodes to 3.3 MB
//   make_bomb dense OUT    a real catalogue of 1,000,000 empty files in 1000
//                          folders
// The first two are the hostile table's bombs at full size.
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "format/format.h"
#include "support/hostile_archives.h"
#include "support/writer_hooks.h"
#include "toolkit/chunk_encoder.h"
#include "toolkit/writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A chunk (word and data) that decodes to `plain`: coded where that is
// smaller, or stored.
Bytes Chunk(const uint8_t* plain, size_t size, bool store = false) {
  Bytes chunk(kChunkWordSize + kChunkMaxSize);
  bool stored = true;
  size_t n = size;
  if (store) {
    StoreChunk(plain, size, chunk.data() + kChunkWordSize);
  } else {
    n = EncodeChunk(plain, size, chunk.data() + kChunkWordSize, &stored);
  }
  StoreChunkWord(chunk.data(), ChunkWord{stored, static_cast<uint32_t>(n)});
  chunk.resize(kChunkWordSize + n);
  return chunk;
}

// A run of coded chunks holding `plain`, each chunk's last `storedTail`
// bytes stored in a chunk of their own (so that the run decodes to no more
// than a limit allows); equal chunks are coded once.
Bytes Run(const Bytes& plain, size_t storedTail = 0) {
  std::map<Bytes, Bytes> coded;
  Bytes run;
  for (size_t at = 0; at < plain.size(); at += kChunkMaxSize) {
    const size_t n = std::min<size_t>(kChunkMaxSize, plain.size() - at);
    const size_t tail = std::min(storedTail, n);
    const Bytes part(plain.begin() + static_cast<std::ptrdiff_t>(at),
                     plain.begin() + static_cast<std::ptrdiff_t>(at + n));
    Bytes& chunk = coded[part];
    if (chunk.empty()) {
      if (n > tail) chunk = Chunk(part.data(), n - tail);
      const Bytes last = Chunk(part.data() + n - tail, tail, true);
      if (tail > 0) chunk.insert(chunk.end(), last.begin(), last.end());
    }
    run.insert(run.end(), chunk.begin(), chunk.end());
  }
  return run;
}

void PutU16(Bytes& b, size_t at, uint16_t v) {
  StoreU16(b.data() + at, v);
}
void PutU32(Bytes& b, size_t at, uint32_t v) {
  StoreU32(b.data() + at, v);
}

// Replaces the file table of `image` (whose files hold no data, or whose
// data moves by what the table's size changes) with `records`.
void ReplaceFileTable(ArchiveImage& image, std::vector<FileRecord> records, size_t storedTail) {
  Bytes& b = image.bytes;
  const Bytes data(b.begin() + image.layout.catalogueEnd, b.end());
  Bytes plain(records.size() * kFileRecordSize);
  Bytes section(kFileTableHeaderSize);
  // The run twice: the data moves by its size, which a table whose records
  // point at data must not change (store it: storedTail of a chunk).
  for (int pass = 0; pass < 2; ++pass) {
    const int64_t moved = static_cast<int64_t>(image.layout.fileTableOffset + section.size()) -
                          static_cast<int64_t>(image.layout.catalogueEnd);
    for (size_t i = 0; i < records.size(); ++i) {
      FileRecord r = records[i];
      if (r.packedSize != 0) r.dataOffset = static_cast<uint32_t>(r.dataOffset + moved);
      StoreFileRecord(plain.data() + i * kFileRecordSize, r);
    }
    const Bytes run = Run(plain, storedTail);
    section.assign(kFileTableHeaderSize, 0);
    PutU32(section, 0, static_cast<uint32_t>(records.size()));
    PutU32(section, 4, static_cast<uint32_t>(run.size()));
    section.insert(section.end(), run.begin(), run.end());
  }
  b.resize(image.layout.fileTableOffset);
  b.insert(b.end(), section.begin(), section.end());
  b.insert(b.end(), data.begin(), data.end());
}

ArchiveImage FolderChain() {
  ArchiveDescription d;
  d.extension = false;
  d.createFolderTree = true;
  d.folders = {{"a"}};
  d.files = {{"f", 0}};
  ArchiveImage image = BuildArchive(d);
  const uint32_t name = image.layout.folders[0].name;
  Bytes table(kMaxFolders * kFolderRecordSize);
  for (uint32_t i = 0; i < kMaxFolders; ++i) {
    const uint16_t child = static_cast<uint16_t>(i + 1 < kMaxFolders ? i + 1 : 0);
    StoreFolderRecord(table.data() + i * kFolderRecordSize,
                      FolderRecord{static_cast<uint16_t>(i + 1), name, 0, child});
  }
  Bytes section(kFolderTableHeaderSize);
  PutU16(section, 0, static_cast<uint16_t>(kMaxFolders));
  const Bytes run = Run(table);
  section.insert(section.end(), run.begin(), run.end());
  Bytes& b = image.bytes;
  b.erase(b.begin() + image.layout.folderTableOffset, b.begin() + image.layout.fileTableOffset);
  b.insert(b.begin() + image.layout.folderTableOffset, section.begin(), section.end());
  return image;
}

ArchiveImage PoolAtLimit() {
  ArchiveDescription d;
  d.extension = false;
  d.files = {{"f"}};
  ArchiveImage image = BuildArchive(d);
  const uint32_t count = LoadU16(&image.bytes[image.layout.poolOffset]);
  // 65535 bytes: zeros coded, then 500 stored: 126 times its framed bytes.
  Bytes plain(kMaxPoolEntryBytes, 0);
  for (size_t i = plain.size() - 500; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7);
  Bytes run = Chunk(plain.data(), kChunkMaxSize);
  const Bytes more = Chunk(plain.data() + kChunkMaxSize, plain.size() - kChunkMaxSize - 500);
  const Bytes tail = Chunk(plain.data() + plain.size() - 500, 500, true);
  run.insert(run.end(), more.begin(), more.end());
  run.insert(run.end(), tail.begin(), tail.end());
  Bytes entry(kPoolEntryHeaderSize);
  PutU16(entry, 0, static_cast<uint16_t>(kMaxPoolEntryBytes));
  PutU16(entry, 2, static_cast<uint16_t>(run.size()));
  entry.insert(entry.end(), run.begin(), run.end());
  Bytes added;
  const uint32_t entries = kMaxPoolEntries - count;
  for (uint32_t i = 0; i < entries; ++i) added.insert(added.end(), entry.begin(), entry.end());
  image.bytes.insert(image.bytes.begin() + image.layout.folderTableOffset, added.begin(),
                     added.end());
  PutU16(image.bytes, image.layout.poolOffset, static_cast<uint16_t>(count + entries));
  return image;
}

// An archive whose files (built from `d`) get the table `records` makes of
// the written ones.
ArchiveImage WithTable(ArchiveDescription d,
                       const std::function<std::vector<FileRecord>(const ArchiveImage&)>& records,
                       size_t storedTail = 0) {
  d.extension = false;
  ArchiveImage image = BuildArchive(d);
  ReplaceFileTable(image, records(image), storedTail);
  return image;
}

ArchiveImage Make(const std::string& kind) {
  if (kind == "pool") {
    const ArchiveImage base = qxtest::NamePoolBomb(0, false);
    const uint32_t own = LoadU16(&base.bytes[base.layout.poolOffset]);
    return qxtest::NamePoolBomb(kMaxPoolEntries - own, false);
  }
  if (kind == "table") return qxtest::FileTableBomb(16u << 20);
  if (kind == "chain") return FolderChain();
  if (kind == "pool-limit") return PoolAtLimit();
  ArchiveDescription d;
  if (kind == "table-limit") {
    d.files = {{"f"}};
    // Each 32768 bytes of the table: coded, but for 520 stored bytes.
    return WithTable(
        d,
        [](const ArchiveImage& a) { return std::vector<FileRecord>(15000000, a.layout.files[0]); },
        520);
  }
  if (kind == "names") {
    d.poolEntryLimit = kMaxPoolEntryBytes;
    d.files = {{std::string(65530, 'a')}, {std::string(65530, 'b')}};
    // Each 32768 bytes of the table: coded, but for 600 stored bytes.
    return WithTable(
        d,
        [](const ArchiveImage& a) {
          std::vector<FileRecord> records;
          for (int i = 0; i < 100000; ++i) {
            records.push_back(a.layout.files[static_cast<size_t>(i & 1)]);
          }
          return records;
        },
        600);
  }
  if (kind == "overlap") {
    for (int i = 0; i < 1638; ++i) d.files.push_back({"f" + std::to_string(i)});
    d.files[0].data = Bytes(3300000, 0);
    return WithTable(
        d,
        [](const ArchiveImage& a) {
          std::vector<FileRecord> records = a.layout.files;
          for (FileRecord& r : records) {
            const uint32_t name = r.name;
            r = a.layout.files[0];
            r.name = name;
          }
          return records;
        },
        kChunkMaxSize);
  }
  if (kind == "dense") {
    for (int i = 0; i < 1000; ++i) d.folders.push_back({"folder-" + std::to_string(i)});
    for (int i = 0; i < 1000000; ++i) {
      d.files.push_back({"file-" + std::to_string(i) + ".txt", i % 1000});
    }
    return BuildArchive(d);
  }
  fprintf(stderr,
          "usage: make_bomb pool|table|chain|pool-limit|table-limit|names|overlap|dense OUT\n");
  exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: make_bomb KIND OUT\n");
    return 2;
  }
  const WriterTakesAnyName anyName;
  const ArchiveImage image = Make(argv[1]);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.bytes.data()),
            static_cast<std::streamsize>(image.bytes.size()));
  printf("%s: %zu bytes\n", argv[2], image.bytes.size());
  return out ? 0 : 1;
}
