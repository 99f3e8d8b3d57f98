// SPDX-License-Identifier: BSD-2-Clause
// Writes an archive (without a stub) whose file table is small on disk but
// decodes to many megabytes, for the memory and time measurement of
// bench_list.sh: every chunk coded, the records empty files that differ as
// real ones do (in their write times), so that the table packs no denser
// than real tables and readers take it.
//   make_wide_table OUT DECODED_MEGABYTES
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <vector>

#include "toolkit/chunk_encoder.h"
#include "toolkit/writer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: make_wide_table OUT DECODED_MEGABYTES\n");
    return 2;
  }
  const uint64_t wanted = static_cast<uint64_t>(atof(argv[2]) * 1024 * 1024);
  const uint32_t count = static_cast<uint32_t>(wanted / kFileRecordSize);
  const uint64_t size = uint64_t{count} * kFileRecordSize;

  // An archive of one empty file: its header, name pool and tables are
  // kept, and its one-record table gives the record every record copies.
  ArchiveDescription d;
  // Without the header extension: its catalogue check and its check and
  // mode per file would no longer match the table put in place below.
  d.extension = false;
  d.files = {{"f", -1, {}}};
  d.files[0].writeTime = 1700000000;
  ArchiveImage image = BuildArchive(d);
  // Record i was written (i mod 4096) seconds after the first: 4096 records
  // take 163840 bytes, five chunks, so the table repeats every five chunks.
  constexpr uint32_t kTimes = 4096;
  constexpr uint64_t kPeriod = uint64_t{kTimes} * kFileRecordSize;
  std::vector<uint8_t> records(kPeriod);
  for (uint32_t i = 0; i < kTimes; ++i) {
    FileRecord record{};
    record.name = image.layout.files[0].name;
    record.writeTime = 1700000000 + i;
    record.accessTime = kTimeAbsent;
    record.createTime = kTimeAbsent;
    StoreFileRecord(records.data() + uint64_t{i} * kFileRecordSize, record);
  }

  // The table's chunks: only those at a different place in the period (or
  // of another length) differ; each is coded once.
  std::vector<uint8_t> run;
  std::map<std::pair<uint64_t, uint32_t>, std::vector<uint8_t>> coded;
  ChunkEncoder encoder;
  std::vector<uint8_t> plain(kChunkMaxSize), out(kChunkMaxSize);
  for (uint64_t at = 0; at < size; at += kChunkMaxSize) {
    const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(kChunkMaxSize, size - at));
    const uint64_t phase = at % kPeriod;
    std::vector<uint8_t>& chunk = coded[{phase, length}];
    if (chunk.empty()) {
      for (uint32_t i = 0; i < length; ++i) plain[i] = records[(phase + i) % kPeriod];
      bool stored = false;
      const size_t n = encoder.Encode(plain.data(), length, out.data(), &stored);
      chunk.resize(kChunkWordSize + n);
      StoreChunkWord(chunk.data(), ChunkWord{stored, static_cast<uint32_t>(n)});
      std::copy(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n),
                chunk.begin() + kChunkWordSize);
    }
    run.insert(run.end(), chunk.begin(), chunk.end());
  }

  // The table section: count, framed size, run; nothing behind it (the one
  // file had no data).
  std::vector<uint8_t> bytes(image.bytes.begin(),
                             image.bytes.begin() + image.layout.fileTableOffset);
  uint8_t header[8];
  StoreU32(header, count);
  StoreU32(header + 4, static_cast<uint32_t>(run.size()));
  bytes.insert(bytes.end(), header, header + 8);
  bytes.insert(bytes.end(), run.begin(), run.end());
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  printf("%u records, %llu bytes decoded, %zu bytes on disk\n", count,
         static_cast<unsigned long long>(size), bytes.size());
  return file ? 0 : 1;
}
