#include "toolkit/writer.h"

#include <string.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

#include "format/extension.h"
#include "format/name_rule.h"
#include "format/signed_file.h"
#include "toolkit/block_encoder.h"
#include "toolkit/crc.h"
#include "toolkit/encryptor.h"

namespace {

constexpr uint64_t kMaxU32 = 0xFFFFFFFFu;

[[noreturn]] void Refuse(const std::string& what) {
  throw std::invalid_argument(what);
}
[[noreturn]] void TooLarge(const std::string& what) {
  throw std::length_error(what);
}

std::string Quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// ---- checks of the description --------------------------------------------------

// A name is one path component that stays below the output root wherever
// the stub writes it: no separator of either kind (checked byte by byte, so
// a double-byte character whose second byte is a separator code is refused
// too), and nothing the stub's name rule refuses. A zero byte would end the
// stored name early.
void CheckName(const std::string& name, const char* what, bool rule, NameRules rules) {
  auto refuse = [&](const char* why) {
    Refuse(std::string(what) + " name " + Quoted(name) + " " + why);
  };
  if (name.find('\0') != std::string::npos) refuse("holds a zero byte");
  if (!rule) return;
  if (const char* problem = ComponentProblem(name.c_str(), rules)) refuse(problem);
}

// Text typed at the key or password prompt: it ends at a line end, and the
// stub keeps it as zero-terminated text.
void CheckTypeable(const std::string& text, const char* what) {
  if (text.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos) {
    Refuse(std::string(what) + " holds a zero byte or a line end, which cannot be typed");
  }
}

void CheckOptions(const ArchiveDescription& d) {
  if (d.chunkSize == 0 || d.chunkSize > kChunkMaxSize) {
    Refuse("chunk size " + std::to_string(d.chunkSize) + " is outside 1..32768");
  }
  if (d.poolEntryLimit == 0 || d.poolEntryLimit > kMaxPoolEntryBytes) {
    Refuse("name-pool entry limit " + std::to_string(d.poolEntryLimit) + " is outside 1..65535");
  }
  if (d.extraHeaderBytes > kMaxSeekPosition - kArchiveHeaderSize - kKeyCheckBlockSize) {
    TooLarge("extra header bytes beyond the stub's reach");
  }
  if (!d.writer.empty()) {
    if (!d.extension) Refuse("the writer's name is kept in the header extension, which is off");
    if (d.writer.size() > kWriterMaxSize) {
      Refuse("the writer's name has " + std::to_string(d.writer.size()) +
             " bytes; at most 64 are kept");
    }
    for (char ch : d.writer) {
      if (ch < 0x20 || ch > 0x7E) Refuse("the writer's name is not printable ASCII");
    }
  }
  if (d.dataForm == DataForm::kDefault) {
    Refuse("the archive's data form must be chunked or unchunked");
  }
  if (d.key) {
    if (d.key->empty()) Refuse("the key text is empty");
    if (d.key->size() > kMaxKeyText) {
      Refuse("the key text has " + std::to_string(d.key->size()) +
             " bytes; only the first 16 count and only 16 can be typed");
    }
    CheckTypeable(*d.key, "the key text");
  }
  if (d.password) {
    if (d.password->size() > kMaxPasswordText) {
      Refuse("the password has " + std::to_string(d.password->size()) +
             " bytes; at most 64 can be typed");
    }
    CheckTypeable(*d.password, "the password");
  }
}

DataForm FormOf(const ArchiveDescription& d, const FileEntry& f) {
  DataForm form = f.form == DataForm::kDefault ? d.dataForm : f.form;
  if (f.method) {
    DataForm byMethod =
        (*f.method & kMethodChunkedMask) ? DataForm::kChunked : DataForm::kUnchunked;
    if (f.form != DataForm::kDefault && f.form != byMethod) {
      Refuse("file " + Quoted(f.name) + ": its method bits and its data form disagree");
    }
    form = byMethod;
  }
  return form;
}

// ---- runs of chunks ------------------------------------------------------------------

struct Run {
  std::vector<uint8_t> bytes;  // chunk words and data
  std::vector<ChunkLayout> chunks;
};

// Codes one chunk of `size` (1..32768) plain bytes into out[0, 32768):
// returns its data length and sets *stored.
size_t EncodeChunk(BlockEncoder& encoder, bool storeOnly, const uint8_t* plain, size_t size,
                   uint8_t* out, bool* stored) {
  size_t length;
  *stored = true;
  if (storeOnly) {
    StoreBlock(plain, size, out);
    length = size;
  } else {
    length = encoder.Encode(plain, size, out, stored);
  }
  if (length == 0 || length > kChunkMaxSize) throw std::logic_error("chunk encoder failed");
  return length;
}

// Appends one coded chunk (its word and data) to a run.
void AppendChunk(Run& run, const uint8_t* data, size_t length, size_t plainSize, bool stored) {
  if (run.bytes.size() + kChunkWordSize + length > kMaxU32) {
    TooLarge("a run of chunks exceeds 32 bits");
  }
  const size_t at = run.bytes.size();
  run.bytes.resize(at + kChunkWordSize + length);
  StoreChunkWord(run.bytes.data() + at, ChunkWord{stored, static_cast<uint32_t>(length)});
  memcpy(run.bytes.data() + at + kChunkWordSize, data, length);
  run.chunks.push_back(ChunkLayout{static_cast<uint32_t>(at), static_cast<uint32_t>(length),
                                   static_cast<uint32_t>(plainSize), stored});
}

class RunEncoder {
 public:
  RunEncoder(uint32_t chunkSize, bool storeOnly) : chunkSize_(chunkSize), storeOnly_(storeOnly) {}

  uint32_t chunkSize() const { return chunkSize_; }
  bool storeOnly() const { return storeOnly_; }
  BlockEncoder& encoder() { return encoder_; }

  // Cuts `size` bytes into chunks of at most `chunkSize` plain bytes.
  Run Encode(const uint8_t* plain, size_t size) { return Encode(plain, size, chunkSize_); }

  Run Encode(const uint8_t* plain, size_t size, uint32_t chunkSize) {
    Run run;
    for (size_t done = 0; done < size;) {
      const size_t n = std::min<size_t>(chunkSize, size - done);
      bool stored;
      const size_t length = EncodeChunk(encoder_, storeOnly_, plain + done, n, buffer_, &stored);
      AppendChunk(run, buffer_, length, n, stored);
      done += n;
    }
    return run;
  }

 private:
  uint32_t chunkSize_;
  bool storeOnly_;
  BlockEncoder encoder_;
  uint8_t buffer_[kChunkMaxSize];
};

// The largest framed size of a run of `size` plain bytes: every chunk stored.
uint64_t WorstFramedSize(uint64_t size, uint32_t chunkSize) {
  return size + kChunkWordSize * ((size + chunkSize - 1) / chunkSize);
}

// ---- the name pool -----------------------------------------------------------------

class NamePoolBuilder {
 public:
  NamePoolBuilder(uint32_t entryLimit, uint32_t chunkSize) {
    // An entry's framed size must fit its 16-bit field (and, encrypted, the
    // stub's 65536-byte ciphertext buffer) even when every chunk is stored.
    capacity_ = entryLimit;
    while (WorstFramedSize(capacity_, chunkSize) > 0xFFFF) --capacity_;
  }

  uint32_t Add(const std::string& name) {
    auto found = refs_.find(name);
    if (found != refs_.end()) return found->second;
    const uint64_t need = name.size() + 1;
    if (need > capacity_) {
      TooLarge("name " + Quoted(name.size() > 40 ? name.substr(0, 40) + "..." : name) + " of " +
               std::to_string(name.size()) + " bytes does not fit a name-pool entry of " +
               std::to_string(capacity_) + " bytes");
    }
    if (entries_.empty() || entries_.back().size() + need > capacity_) {
      if (entries_.size() == kMaxPoolEntries) {
        TooLarge("the names need more than 65535 pool entries");
      }
      entries_.emplace_back();
    }
    std::vector<uint8_t>& entry = entries_.back();
    const uint32_t ref = MakeNameRef(static_cast<uint32_t>(entries_.size() - 1),
                                     static_cast<uint32_t>(entry.size()));
    entry.insert(entry.end(), name.begin(), name.end());
    entry.push_back(0);
    refs_.emplace(name, ref);
    return ref;
  }

  const std::vector<std::vector<uint8_t>>& entries() const { return entries_; }

 private:
  uint32_t capacity_;
  std::vector<std::vector<uint8_t>> entries_;
  std::map<std::string, uint32_t> refs_;
};

// ---- the folder tree -----------------------------------------------------------------

struct FolderTable {
  std::vector<FolderRecord> records;  // table order
  std::vector<uint16_t> tableIndex;   // description index -> table index
  std::vector<uint16_t> ids;          // description index -> folderId
};

FolderTable BuildFolderTable(const std::vector<FolderEntry>& folders, bool checkNames,
                             NameRules rules, NamePoolBuilder& pool) {
  if (folders.size() > kMaxFolders) {
    TooLarge(std::to_string(folders.size()) + " folders; an archive holds at most 65535");
  }
  const int count = static_cast<int>(folders.size());
  FolderTable table;
  std::vector<std::vector<int>> children(folders.size());
  std::vector<int> top;
  std::set<uint16_t> usedIds;
  table.ids.resize(folders.size());
  for (int i = 0; i < count; ++i) {
    const FolderEntry& f = folders[i];
    CheckName(f.name, "folder", checkNames, rules);
    if (f.parent < -1 || f.parent >= i) {
      Refuse("folder " + Quoted(f.name) + ": its parent index " + std::to_string(f.parent) +
             " does not name an earlier folder");
    }
    (f.parent < 0 ? top : children[f.parent]).push_back(i);
    const uint16_t id = f.folderId ? *f.folderId : static_cast<uint16_t>(i + 1);
    if (id == 0) Refuse("folder " + Quoted(f.name) + ": identifier 0 stands for the output root");
    if (!usedIds.insert(id).second) {
      Refuse("folder " + Quoted(f.name) + ": identifier " + std::to_string(id) + " is taken");
    }
    table.ids[i] = id;
  }

  // Pre-order: a folder, then its sub-folders, then its next sibling. Record
  // 0 is the first folder of the top level, so no link ever points at it.
  std::vector<int> order;
  std::vector<int> stack(top.rbegin(), top.rend());
  while (!stack.empty()) {
    const int i = stack.back();
    stack.pop_back();
    order.push_back(i);
    stack.insert(stack.end(), children[i].rbegin(), children[i].rend());
  }
  table.tableIndex.resize(folders.size());
  for (size_t k = 0; k < order.size(); ++k) table.tableIndex[order[k]] = static_cast<uint16_t>(k);

  std::vector<uint16_t> next(folders.size(), 0);
  auto link = [&](const std::vector<int>& chain) {
    for (size_t k = 0; k + 1 < chain.size(); ++k) next[chain[k]] = table.tableIndex[chain[k + 1]];
  };
  link(top);
  for (const auto& chain : children) link(chain);

  for (int i : order) {
    table.records.push_back(FolderRecord{
        table.ids[i], pool.Add(folders[i].name), next[i],
        static_cast<uint16_t>(children[i].empty() ? 0 : table.tableIndex[children[i][0]])});
  }
  return table;
}

// ---- byte output -----------------------------------------------------------------------

class Output {
 public:
  uint64_t size() const { return bytes_.size(); }
  uint32_t position() const {
    if (bytes_.size() > kMaxU32) TooLarge("the archive exceeds 4 GiB");
    return static_cast<uint32_t>(bytes_.size());
  }
  void U16(uint16_t v) {
    uint8_t b[2];
    StoreU16(b, v);
    Append(b, 2);
  }
  void U32(uint32_t v) {
    uint8_t b[4];
    StoreU32(b, v);
    Append(b, 4);
  }
  void Append(const uint8_t* p, size_t n) { bytes_.insert(bytes_.end(), p, p + n); }
  void Append(const std::vector<uint8_t>& v) { Append(v.data(), v.size()); }
  void Zeros(size_t n) { bytes_.resize(bytes_.size() + n, 0); }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// A run as it goes into the archive (sealed): as framed, or encrypted as one
// chain.
struct SealedRun {
  std::vector<uint8_t> bytes;
  RunLayout layout;
};

SealedRun Seal(Run run, const std::optional<std::string>& key, bool chunked) {
  SealedRun out;
  out.layout.framedSize = static_cast<uint32_t>(run.bytes.size());
  out.layout.chunks = std::move(run.chunks);
  if (!chunked) out.layout.chunks.clear();
  if (key) {
    if (run.bytes.size() > 0xFFFFFFF0u) TooLarge("encrypted data exceeds 32 bits");
    out.bytes = EncryptRun(reinterpret_cast<const uint8_t*>(key->data()), key->size(),
                           run.bytes.data(), run.bytes.size());
    out.layout.encrypted = true;
  } else {
    out.bytes = std::move(run.bytes);
  }
  out.layout.sealedSize = static_cast<uint32_t>(out.bytes.size());
  return out;
}

// ---- file data ---------------------------------------------------------------------------

struct FileData {
  SealedRun sealed;
  bool chunked = false;
  uint32_t method = 0;
  uint32_t originalSize = 0;
};

// One chunk of file data to code, and where its result goes.
struct ChunkJob {
  size_t work;  // index into the open files of the batch loop
  const uint8_t* plain;
  size_t size;
  size_t length = 0;  // results
  bool stored = true;
};

// Runs job(i, worker) for i in [0, count) on `workers` threads (the calling
// thread among them); the first exception of any job is thrown here.
void ParallelFor(size_t count, unsigned workers, const std::function<void(size_t, unsigned)>& job) {
  if (workers <= 1 || count <= 1) {
    for (size_t i = 0; i < count; ++i) job(i, 0);
    return;
  }
  std::atomic<size_t> next{0};
  std::exception_ptr failure;
  std::mutex failureLock;
  auto loop = [&](unsigned worker) {
    try {
      for (size_t i = next++; i < count; i = next++) job(i, worker);
    } catch (...) {
      std::lock_guard<std::mutex> hold(failureLock);
      if (!failure) failure = std::current_exception();
      next = count;
    }
  };
  std::vector<std::thread> threads;
  const unsigned n = static_cast<unsigned>(std::min<size_t>(workers, count));
  for (unsigned w = 1; w < n; ++w) {
    try {
      threads.emplace_back(loop, w);
    } catch (const std::system_error&) {
      break;  // fewer threads: slower, the same bytes
    }
  }
  loop(0);
  for (std::thread& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

// Codes the data of every file, in batches of chunks that the threads share.
// Files are loaded in order as the batches reach them and dropped once coded.
class FileDataEncoder {
 public:
  FileDataEncoder(const ArchiveDescription& d, RunEncoder& encoder) : d_(d), encoder_(encoder) {
    unsigned threads = d.threads;
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    threads_ = threads;
    for (unsigned w = 1; w < threads_; ++w) extra_.push_back(std::make_unique<BlockEncoder>());
  }

  std::vector<FileData> EncodeAll() {
    data_.resize(d_.files.size());
    for (;;) {
      FillBatch();
      if (jobs_.empty()) break;
      RunBatch();
      FinishCodedFiles();
      if (d_.progress) d_.progress(done_);
    }
    return std::move(data_);
  }

 private:
  // A chunked file whose chunks are being coded.
  struct OpenFile {
    size_t index = 0;
    std::vector<uint8_t> owned;  // the bytes, when loaded through `load`
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    size_t scheduled = 0;  // plain bytes handed to jobs so far
    Run run;
  };

  // Chunks per batch for each thread: enough work between two joins.
  static constexpr size_t kChunksPerThread = 32;

  void FillBatch() {
    jobs_.clear();
    const size_t limit = kChunksPerThread * threads_;
    const uint32_t chunkSize = encoder_.chunkSize();
    while (jobs_.size() < limit) {
      if (open_.empty() || open_.back().scheduled == open_.back().size) {
        if (next_ == d_.files.size()) break;
        StartFile(next_++);
        continue;
      }
      OpenFile& f = open_.back();
      const size_t n = std::min<size_t>(chunkSize, f.size - f.scheduled);
      jobs_.push_back(ChunkJob{open_.size() - 1, f.bytes + f.scheduled, n});
      f.scheduled += n;
    }
  }

  void StartFile(size_t index) {
    const FileEntry& f = d_.files[index];
    FileData& out = data_[index];
    const DataForm form = FormOf(d_, f);
    out.chunked = form == DataForm::kChunked;
    out.method = f.method ? *f.method : (out.chunked ? kMethodChunked : 0);

    std::vector<uint8_t> owned;
    if (f.load) owned = f.load();
    const std::vector<uint8_t>& bytes = f.load ? owned : f.data;
    if (bytes.size() > kMaxU32) {
      TooLarge("file " + Quoted(f.name) + " exceeds 4 GiB, the largest size a record holds");
    }
    out.originalSize = static_cast<uint32_t>(bytes.size());
    if (bytes.empty()) return;  // no data in the archive
    // The data of files that were coded in full lies in front of this one:
    // refuse before coding more once that alone is beyond the stub's reach.
    if (committed_ > kMaxSeekPosition) {
      TooLarge("the data of file " + Quoted(f.name) +
               " would start beyond the stub's reach (2 GiB)");
    }
    if (!out.chunked) {
      Run run;
      if (f.load) {
        run.bytes = std::move(owned);
      } else {
        run.bytes = f.data;
      }
      out.sealed = Seal(std::move(run), d_.key, false);
      committed_ += out.sealed.layout.sealedSize;
      done_ += out.originalSize;
      return;
    }
    OpenFile open;
    open.index = index;
    open.size = bytes.size();
    open.owned = std::move(owned);  // `bytes` may name it: taken last
    open.bytes = f.load ? open.owned.data() : f.data.data();
    open_.push_back(std::move(open));
  }

  void RunBatch() {
    if (buffers_.size() < jobs_.size() * kChunkMaxSize) {
      buffers_.resize(jobs_.size() * kChunkMaxSize);
    }
    const bool storeOnly = encoder_.storeOnly();
    ParallelFor(jobs_.size(), threads_, [&](size_t i, unsigned worker) {
      BlockEncoder& encoder = worker == 0 ? encoder_.encoder() : *extra_[worker - 1];
      ChunkJob& job = jobs_[i];
      job.length = EncodeChunk(encoder, storeOnly, job.plain, job.size,
                               buffers_.data() + i * kChunkMaxSize, &job.stored);
    });
    for (size_t i = 0; i < jobs_.size(); ++i) {
      const ChunkJob& job = jobs_[i];
      AppendChunk(open_[job.work].run, buffers_.data() + i * kChunkMaxSize, job.length, job.size,
                  job.stored);
      done_ += job.size;
    }
  }

  // Seals every open file whose chunks are all coded; only the last open
  // file can still have chunks to come.
  void FinishCodedFiles() {
    size_t finished = 0;
    for (OpenFile& f : open_) {
      if (f.scheduled != f.size) break;
      FileData& out = data_[f.index];
      out.sealed = Seal(std::move(f.run), d_.key, true);
      committed_ += out.sealed.layout.sealedSize;
      ++finished;
    }
    open_.erase(open_.begin(), open_.begin() + static_cast<std::ptrdiff_t>(finished));
  }

  const ArchiveDescription& d_;
  RunEncoder& encoder_;
  unsigned threads_;
  std::vector<std::unique_ptr<BlockEncoder>> extra_;  // one per thread beyond the first
  std::vector<FileData> data_;
  std::vector<OpenFile> open_;
  std::vector<ChunkJob> jobs_;
  std::vector<uint8_t> buffers_;  // kChunkMaxSize per job
  size_t next_ = 0;               // the next file to start
  uint64_t committed_ = 0;        // stored bytes of the files coded in full
  uint64_t done_ = 0;             // plain bytes coded so far
};

// The file table for data that starts at `dataStart`.
std::vector<FileRecord> FileRecords(const ArchiveDescription& d, const FolderTable& folders,
                                    const std::vector<uint32_t>& names,
                                    const std::vector<FileData>& data, uint64_t dataStart) {
  std::vector<FileRecord> records;
  uint64_t position = dataStart;
  for (size_t i = 0; i < d.files.size(); ++i) {
    const FileEntry& f = d.files[i];
    const SealedRun& s = data[i].sealed;
    if (s.layout.sealedSize != 0 && position > kMaxSeekPosition) {
      TooLarge("the data of file " + Quoted(f.name) +
               " would start beyond the stub's reach (2 GiB)");
    }
    if (position > kMaxU32) TooLarge("the archive exceeds 4 GiB");
    FileRecord r{};
    r.attributes = f.attributes;
    r.folderId = f.folder < 0 ? 0 : folders.ids[f.folder];
    r.accessTime = f.accessTime;
    r.writeTime = f.writeTime;
    r.createTime = f.createTime;
    r.originalSize = data[i].originalSize;
    // Chunked: the run's framed size. Unchunked: the bytes the data fills.
    r.packedSize = data[i].chunked ? s.layout.framedSize : s.layout.sealedSize;
    r.dataOffset = static_cast<uint32_t>(position);
    r.name = names[i];
    r.method = data[i].method;
    r.reserved = f.reserved;
    records.push_back(r);
    position += s.layout.sealedSize;
  }
  if (position > kMaxU32) TooLarge("the archive exceeds 4 GiB");
  return records;
}

Run EncodeFileTable(const std::vector<FileRecord>& records, RunEncoder& encoder) {
  std::vector<uint8_t> table(records.size() * kFileRecordSize);
  for (size_t i = 0; i < records.size(); ++i) {
    StoreFileRecord(table.data() + i * kFileRecordSize, records[i]);
  }
  return encoder.Encode(table.data(), table.size());
}

// ---- the header extension -------------------------------------------------------------

void AppendRecordHeader(Output& out, uint16_t tag, uint64_t length) {
  out.U16(tag);
  out.U32(static_cast<uint32_t>(length));
}

// Writes the extension behind the fixed header: tags 1 to 3 (and 4 with a
// writer's name), the checks zero until RefreshChecks fills them in.
ExtensionLayout AppendExtension(Output& out, const ArchiveDescription& d) {
  const uint64_t files = d.files.size();
  ExtensionLayout place;
  place.offset = out.position();
  out.U32(kExtensionMagic);
  const size_t bodyLengthAt = out.bytes().size();
  out.U32(0);
  AppendRecordHeader(out, kTagCatalogueCheck, kCatalogueCheckSize);
  place.catalogueCheck = out.position();
  out.Zeros(kCatalogueCheckSize);
  AppendRecordHeader(out, kTagDataChecks, files * kDataCheckSize);
  place.dataChecks = out.position();
  out.Zeros(files * kDataCheckSize);
  AppendRecordHeader(out, kTagUnixModes, files * kUnixModeSize);
  place.unixModes = out.position();
  for (const FileEntry& f : d.files) out.U16(f.mode);
  if (!d.writer.empty()) {
    AppendRecordHeader(out, kTagWriter, d.writer.size());
    place.writer = out.position();
    out.Append(reinterpret_cast<const uint8_t*>(d.writer.data()), d.writer.size());
  }
  place.size = out.position() - place.offset;
  StoreU32(out.bytes().data() + bodyLengthAt, place.size - kExtensionHeaderSize);
  return place;
}

// The size AppendExtension writes, for the header length.
uint64_t ExtensionSize(const ArchiveDescription& d) {
  const uint64_t files = d.files.size();
  return kExtensionHeaderSize + kExtensionRecordHeaderSize + kCatalogueCheckSize +
         kExtensionRecordHeaderSize + files * kDataCheckSize + kExtensionRecordHeaderSize +
         files * kUnixModeSize +
         (d.writer.empty() ? 0 : kExtensionRecordHeaderSize + d.writer.size());
}

}  // namespace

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

ArchiveImage BuildArchive(const ArchiveDescription& d) {
  CheckOptions(d);
  if (uint64_t{d.files.size()} * kFileRecordSize > kMaxU32) {
    TooLarge(std::to_string(d.files.size()) + " files; the file table must fit in 32 bits");
  }

  NamePoolBuilder pool(d.poolEntryLimit, d.chunkSize);
  const FolderTable folders = BuildFolderTable(d.folders, d.checkNames, d.nameRules, pool);
  std::vector<uint32_t> fileNames;
  for (const FileEntry& f : d.files) {
    CheckName(f.name, "file", d.checkNames, d.nameRules);
    if (f.folder < -1 || f.folder >= static_cast<int>(d.folders.size())) {
      Refuse("file " + Quoted(f.name) + ": folder index " + std::to_string(f.folder) +
             " names no folder");
    }
    fileNames.push_back(pool.Add(f.name));
    if (f.mode > kUnixModeMask) {
      Refuse("file " + Quoted(f.name) + ": mode " + std::to_string(f.mode) +
             " has bits beyond 07777");
    }
  }

  RunEncoder encoder(d.chunkSize, d.storeOnly);
  ArchiveImage image;
  ArchiveLayout& layout = image.layout;
  Output out;

  // Header region.
  ArchiveHeader& header = layout.header;
  header.flags = static_cast<uint8_t>(kFlagVersion5 | (d.key ? kFlagKeyEncrypted : 0) |
                                      (d.password ? kFlagPassword : 0));
  header.options1 = d.createFolderTree ? kOptions1FolderTree : 0;
  header.options2 = d.createFolderTree ? kOptions2FolderTree : 0;
  header.reserved = 0;
  header.magic = kArchiveMagic;
  const uint64_t headerLength = kArchiveHeaderSize + (d.key ? kKeyCheckBlockSize : 0) +
                                (d.extension ? ExtensionSize(d) : 0) + d.extraHeaderBytes;
  if (headerLength > kMaxSeekPosition) TooLarge("the header region is beyond the stub's reach");
  header.headerLength = static_cast<uint32_t>(headerLength);
  out.Zeros(kArchiveHeaderSize);
  StoreArchiveHeader(out.bytes().data(), header);
  if (d.key) {
    layout.keyCheckOffset = out.position();
    uint8_t block[kKeyCheckBlockSize];
    MakeKeyCheckBlock(reinterpret_cast<const uint8_t*>(d.key->data()), d.key->size(), block);
    out.Append(block, sizeof block);
  }
  if (d.extension) layout.extension = AppendExtension(out, d);
  out.Zeros(d.extraHeaderBytes);

  // Name pool: one run per entry, each encrypted on its own in a keyed archive.
  layout.poolOffset = out.position();
  const auto& entries = pool.entries();
  out.U16(static_cast<uint16_t>(entries.size()));
  for (const std::vector<uint8_t>& entry : entries) {
    PoolEntryLayout place;
    place.offset = out.position();
    place.decodedSize = static_cast<uint16_t>(entry.size());
    SealedRun run = Seal(encoder.Encode(entry.data(), entry.size()), d.key, true);
    out.U16(place.decodedSize);
    out.U16(static_cast<uint16_t>(run.layout.framedSize));
    run.layout.offset = out.position();
    out.Append(run.bytes);
    place.run = std::move(run.layout);
    layout.poolEntries.push_back(std::move(place));
  }

  // Password block: one chunk, never encrypted.
  if (d.password) {
    layout.passwordOffset = out.position();
    std::vector<uint8_t> text(d.password->begin(), d.password->end());
    text.push_back(0);
    SealedRun chunk = Seal(encoder.Encode(text.data(), text.size(), kChunkMaxSize), {}, true);
    out.U16(static_cast<uint16_t>(chunk.layout.framedSize));
    chunk.layout.offset = out.position();
    out.Append(chunk.bytes);
    layout.passwordChunk = std::move(chunk.layout);
  }

  // Folder table.
  layout.folderTableOffset = out.position();
  layout.folders = folders.records;
  layout.folderTableIndex = folders.tableIndex;
  out.U16(static_cast<uint16_t>(folders.records.size()));
  if (!folders.records.empty()) {
    std::vector<uint8_t> table(folders.records.size() * kFolderRecordSize);
    for (size_t i = 0; i < folders.records.size(); ++i) {
      StoreFolderRecord(table.data() + i * kFolderRecordSize, folders.records[i]);
    }
    SealedRun run = Seal(encoder.Encode(table.data(), table.size()), {}, true);
    // The stub discards this word; it holds the run's framed size when that fits.
    out.U16(run.layout.framedSize <= 0xFFFF ? static_cast<uint16_t>(run.layout.framedSize) : 0);
    run.layout.offset = out.position();
    out.Append(run.bytes);
    layout.folderRun = std::move(run.layout);
  }

  // File data, whose positions the file table holds: encoded first, placed
  // behind the catalogue.
  std::vector<FileData> data = FileDataEncoder(d, encoder).EncodeAll();

  // The file table's coded size depends on the data positions it holds, and
  // those on its size. Start from the largest size it can have, then move
  // the data closer while the table still fits in front of it; unused room
  // between the two stays zero.
  layout.fileTableOffset = out.position();
  const uint64_t tableStart = uint64_t{out.position()} + kFileTableHeaderSize;
  uint64_t dataStart =
      tableStart + WorstFramedSize(uint64_t{d.files.size()} * kFileRecordSize, d.chunkSize);
  std::vector<FileRecord> records = FileRecords(d, folders, fileNames, data, dataStart);
  Run fileRun = EncodeFileTable(records, encoder);
  for (int attempt = 0; attempt < 4; ++attempt) {
    const uint64_t closer = tableStart + fileRun.bytes.size();
    if (closer == dataStart) break;
    std::vector<FileRecord> moved = FileRecords(d, folders, fileNames, data, closer);
    Run movedRun = EncodeFileTable(moved, encoder);
    if (tableStart + movedRun.bytes.size() > closer) break;
    dataStart = closer;
    records = std::move(moved);
    fileRun = std::move(movedRun);
  }
  out.U32(static_cast<uint32_t>(records.size()));
  out.U32(static_cast<uint32_t>(fileRun.bytes.size()));
  SealedRun fileTable = Seal(std::move(fileRun), {}, true);
  fileTable.layout.offset = out.position();
  out.Append(fileTable.bytes);
  layout.fileRun = std::move(fileTable.layout);
  layout.catalogueEnd = out.position();
  out.Zeros(dataStart - out.size());
  layout.dataStart = out.position();

  layout.files = records;
  for (size_t i = 0; i < data.size(); ++i) {
    RunLayout place = std::move(data[i].sealed.layout);
    place.offset = out.position();
    out.Append(data[i].sealed.bytes);
    layout.fileData.push_back(std::move(place));
  }
  layout.size = out.position();
  image.bytes = std::move(out.bytes());
  RefreshChecks(image);
  return image;
}

void CheckAppendToStub(uint64_t stubSize, const ArchiveImage& archive) {
  if (stubSize > kMaxSeekPosition) {
    TooLarge("the stub is beyond the reach of its own seeks (2 GiB)");
  }
  for (const FileRecord& r : archive.layout.files) {
    if (r.packedSize != 0 && stubSize + r.dataOffset > kMaxSeekPosition) {
      TooLarge("file data would start beyond the stub's reach (2 GiB) in the joined file");
    }
  }
  // The stub finds its trailer with a 32-bit seek from the end (behind at
  // most 7 bytes of padding for signing).
  if (stubSize + archive.bytes.size() + kCertificateTableAlignment - 1 + kTrailerSize > kMaxU32) {
    TooLarge("the self-extracting file would reach 4 GiB");
  }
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
