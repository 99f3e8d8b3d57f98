// SPDX-License-Identifier: BSD-2-Clause
// The tools' reader, file by file: the file table walked again, paths
// built per file, a file's data read a chunk at a time.
#include <string.h>

#include <algorithm>

#include "toolkit/reader.h"
#include "toolkit/reader_io.h"

namespace {
constexpr uint64_t kMaxU32 = 0xFFFFFFFFu;
}  // namespace

void ArchiveReader::ForEachFile(const std::function<void(const ArchiveEntry&)>& visit) const {
  // The file table's position and folderById_ come from reading the tables, so a walk before that
  // would use unset state.
  if (!tablesRead_) throw std::logic_error("the tables must be read first");
  Cursor at(file_, fileTable_, end_);
  uint32_t index = 0;
  // One entry is reused for every record, so visit must copy whatever it keeps, as Files does.
  ArchiveEntry f;
  // ReadFileTable hands over the records in batches, and index counts on across batches, so each
  // entry keeps its place in the whole table.
  ReadFileTable(at, [&](const uint8_t* records, size_t count) {
    for (size_t k = 0; k < count; ++k, ++index) {
      f.record = ParseFileRecord(records + k * kFileRecordSize);
      f.index = index;
      f.name = NameAt(f.record.name, [index] { return "file record " + std::to_string(index); });
      // Folder id 0 stands for the output root and is shown as -1. Other ids are turned into
      // folder indices through folderById_.
      f.folder = f.record.folderId == 0 ? -1 : folderById_[f.record.folderId];
      // Clamped to 32 bits: any sealed size above 0xFFFFFFFF is shown as 0xFFFFFFFF.
      f.sealedSize = static_cast<uint32_t>(std::min<uint64_t>(SealedSize(f.record), kMaxU32));
      visit(f);
    }
  });
}

std::vector<ArchiveEntry> ArchiveReader::Files() const {
  std::vector<ArchiveEntry> files;
  ForEachFile([&](const ArchiveEntry& f) { files.push_back(f); });
  return files;
}

std::string ArchiveReader::FolderName(int index) const {
  // at() throws std::out_of_range for an index outside folders_.
  const ArchiveFolder& folder = folders_.at(static_cast<size_t>(index));
  return std::string(NameAt(folder.record.name, [] { return std::string("a folder"); }));
}

std::string ArchiveReader::FolderPath(int index) const {
  if (index < 0) return "";
  // Built from the folder up: each name is put in front.
  std::vector<int> chain;
  // Follows parent links until one is negative, collecting the folder and then each ancestor. A
  // folder 5 inside folder 2, which sits at the root, gives the chain 5, 2.
  for (int at = index; at >= 0; at = folders_.at(static_cast<size_t>(at)).parent) {
    chain.push_back(at);
  }
  std::string path;
  // The chain is walked backwards from the topmost folder down and joined with '/', so the chain
  // 5, 2 gives "name of 2/name of 5".
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!path.empty()) path += '/';
    path += FolderName(*it);
  }
  return path;
}

std::string ArchiveReader::PathOf(const ArchiveEntry& f) const {
  const std::string folder = FolderPath(f.folder);
  // A file at the root (folder -1) gets an empty folder path and so no prefix.
  return folder.empty() ? f.name : folder + "/" + f.name;
}

void ArchiveReader::ReadData(const ArchiveEntry& f,
                             const std::function<void(std::span<const uint8_t>)>& sink) const {
  const FileRecord& r = f.record;
  // A zero packed size returns without ever calling sink.
  if (r.packedSize == 0) return;  // no data: extracted empty
  const std::string what = "file " + Quoted(PathOf(f));
  const uint64_t start = uint64_t{base_} + r.dataOffset;
  // The checks run in a fixed order: seek reach, then range, then CRC check, then tag. A damaged
  // file is therefore reported as damaged before any tag mismatch is found.
  if (start > kMaxSeekPosition) {
    Broken(what + ": its data lies beyond 2 GiB, where the stub cannot seek");
  }
  if (start > end_) Broken(what + ": its data lies past the archive's end");
  // start <= end_ is known by now, so end_ - start cannot wrap.
  if (SealedSize(r) > end_ - start) Broken(what + ": its data runs past the archive's end");
  if (!DataMatchesCheck(f.index, r)) {
    Broken(what + ": its data does not match its check: the archive is damaged");
  }
  if (!DataMatchesTag(f.index, r)) {
    Broken(what + ": its data does not match its authentication tag: the archive was altered");
  }
  const bool key = keyEncrypted();

  if (!IsChunked(r)) {
    // Unchunked data is stored as it is, sized by SealedRunSize when encrypted. The loop hands it
    // to sink in pieces of at most kChunkMaxSize.
    const uint64_t stored = key ? SealedRunSize(r.originalSize) : r.originalSize;
    if (start + stored > end_) Broken(what + ": its data runs past the archive's end");
    RunBytes bytes(*this, start, stored);
    for (uint64_t done = 0; done < r.originalSize;) {
      const size_t n =
          static_cast<size_t>(std::min<uint64_t>(kChunkMaxSize, r.originalSize - done));
      sink({bytes.At(done, n), n});
      done += n;
    }
    return;
  }

  // Chunked: chunks until exactly packedSize framed bytes are taken.
  const uint64_t available = end_ - start;
  // Encrypted runs are decrypted in whole blocks, so their full sealed size must fit in what is
  // available. An unencrypted run is cut to what is available, and each chunk is checked as it is
  // taken.
  if (key && SealedRunSize(r.packedSize) > available) {
    Broken(what + ": its data runs past the archive's end");
  }
  RunBytes bytes(*this, start,
                 key ? SealedRunSize(r.packedSize) : std::min<uint64_t>(available, r.packedSize));
  ChunkRun run;
  ChunkRunExact(&run, r.packedSize, r.originalSize);
  // Chunks are named by where they begin in the file.
  DecodeRun(
      run,
      [&](uint64_t offset, size_t n, const std::string&) {
        // This check is only needed without a key, because the encrypted size was checked whole
        // above.
        if (!key && offset + n > available) {
          Broken(what + ": chunk at byte " + std::to_string(start + offset) +
                 " runs past the archive's end");
        }
        return bytes.At(offset, n);
      },
      what,
      [&](const uint8_t* data, size_t n) {
        sink({data, n});
      },
      start);
  // When the run does not finish ready, the error reports the bytes decoded against originalSize.
  if (ChunkRunFinish(&run) != kChunkReady) {
    Broken(what + ": its chunks decode to " + std::to_string(run.decoded) + " bytes, not " +
           std::to_string(r.originalSize));
  }
}
