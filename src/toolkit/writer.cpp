// SPDX-License-Identifier: BSD-2-Clause
#include "toolkit/writer.h"

#include <string.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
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
#include "toolkit/name_check.h"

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
void CheckName(const std::string& name, const char* what, NameRules rules) {
  auto refuse = [&](const char* why) {
    Refuse(std::string(what) + " name " + Quoted(name) + " " + why);
  };
  if (name.find('\0') != std::string::npos) refuse("holds a zero byte");
  if (const char* problem = WriterNameProblem(name.c_str(), rules)) refuse(problem);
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

// The distinct names in the order they are first used, back to back in
// entries, and an open-addressing index of their references: the names'
// own bytes and about 8 bytes per distinct name, no object per name.
class NamePoolBuilder {
 public:
  NamePoolBuilder(uint32_t entryLimit, uint32_t chunkSize) : slots_(1024, kNoRef) {
    // An entry's framed size must fit its 16-bit field (and, encrypted, the
    // stub's 65536-byte ciphertext buffer) even when every chunk is stored.
    capacity_ = entryLimit;
    while (WorstFramedSize(capacity_, chunkSize) > 0xFFFF) --capacity_;
  }

  uint32_t Add(std::string_view name) {
    if ((count_ + 1) * 4 > slots_.size() * 3) Grow();
    uint32_t& slot = slots_[Slot(name)];
    if (slot != kNoRef) return slot;
    const uint64_t need = name.size() + 1;
    if (need > capacity_) {
      std::string shown(name.substr(0, 40));
      if (name.size() > 40) shown += "...";
      TooLarge("name " + Quoted(shown) + " of " + std::to_string(name.size()) +
               " bytes does not fit a name-pool entry of " + std::to_string(capacity_) + " bytes");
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
    slot = ref;
    ++count_;
    return ref;
  }

  // The reference of a name that was added.
  uint32_t Find(std::string_view name) const {
    const uint32_t ref = slots_[Slot(name)];
    if (ref == kNoRef) throw std::logic_error("a name missing from the pool");
    return ref;
  }

  std::string_view Name(uint32_t ref) const {
    const std::vector<uint8_t>& entry = entries_[NameRefEntry(ref)];
    return reinterpret_cast<const char*>(entry.data() + NameRefOffset(ref));
  }

  const std::vector<std::vector<uint8_t>>& entries() const { return entries_; }

 private:
  static constexpr uint32_t kNoRef = 0xFFFFFFFF;  // no entry index reaches 0xFFFF

  // The slot that holds `name`, or the free one where it would go.
  size_t Slot(std::string_view name) const {
    const size_t mask = slots_.size() - 1;
    for (size_t i = std::hash<std::string_view>()(name) & mask;; i = (i + 1) & mask) {
      if (slots_[i] == kNoRef || Holds(slots_[i], name)) return i;
    }
  }

  bool Holds(uint32_t ref, std::string_view name) const {
    const std::vector<uint8_t>& entry = entries_[NameRefEntry(ref)];
    const size_t at = NameRefOffset(ref);
    return entry.size() - at > name.size() && entry[at + name.size()] == 0 &&
           memcmp(entry.data() + at, name.data(), name.size()) == 0;
  }

  void Grow() {
    std::vector<uint32_t> old(slots_.size() * 2, kNoRef);
    old.swap(slots_);
    for (uint32_t ref : old) {
      if (ref != kNoRef) slots_[Slot(Name(ref))] = ref;
    }
  }

  uint32_t capacity_;
  std::vector<std::vector<uint8_t>> entries_;
  std::vector<uint32_t> slots_;  // references; a power of two of them, at most 3/4 used
  size_t count_ = 0;
};

// ---- the folder tree -----------------------------------------------------------------

struct FolderTable {
  std::vector<FolderRecord> records;  // table order
  std::vector<uint16_t> tableIndex;   // description index -> table index
  std::vector<uint16_t> ids;          // description index -> folderId
};

FolderTable BuildFolderTable(const std::vector<FolderEntry>& folders, NameRules rules,
                             NamePoolBuilder& pool) {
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
    CheckName(f.name, "folder", rules);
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

// Appends to the sink, counting the archive's length, and takes the CRC-32
// of what it appends while told to (the catalogue's check).
class Appender {
 public:
  explicit Appender(ArchiveSink& sink) : sink_(sink) {}

  uint64_t size() const { return size_; }
  uint32_t position() const {
    if (size_ > kMaxU32) TooLarge("the archive exceeds 4 GiB");
    return static_cast<uint32_t>(size_);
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
  void Append(const uint8_t* p, size_t n) {
    sink_.Append(p, n);
    if (checking_) crc_ = Crc32(p, n, crc_);
    size_ += n;
  }
  void Append(const std::vector<uint8_t>& v) { Append(v.data(), v.size()); }
  void Zeros(uint64_t n) {
    static const uint8_t kZeros[4096] = {};
    for (uint64_t left = n; left > 0;) {
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, sizeof kZeros));
      Append(kZeros, piece);
      left -= piece;
    }
  }
  void Check(bool on) { checking_ = on; }
  uint32_t crc() const { return crc_; }

 private:
  ArchiveSink& sink_;
  uint64_t size_ = 0;
  bool checking_ = false;
  uint32_t crc_ = 0;
};

// Writes zero bytes over `count` bytes from `position` on.
void ZerosAt(ArchiveSink& sink, uint64_t position, uint64_t count) {
  static const uint8_t kZeros[65536] = {};
  for (uint64_t done = 0; done < count;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count - done, sizeof kZeros));
    sink.WriteAt(position + done, kZeros, n);
    done += n;
  }
}

// The archive in memory.
class MemorySink : public ArchiveSink {
 public:
  void Append(const uint8_t* data, size_t size) override {
    bytes_.insert(bytes_.end(), data, data + size);
  }
  void WriteAt(uint64_t position, const uint8_t* data, size_t size) override {
    Check(position, size, "writing past the archive's end");
    if (size > 0) memcpy(bytes_.data() + position, data, size);
  }
  void MoveEnd(uint64_t from, uint64_t to) override {
    if (to > from || from > bytes_.size())
      throw std::logic_error("moving bytes up or past the end");
    memmove(bytes_.data() + to, bytes_.data() + from, bytes_.size() - from);
    bytes_.resize(bytes_.size() - (from - to));
  }
  void ReadAt(uint64_t position, uint8_t* data, size_t size) override {
    Check(position, size, "reading past the archive's end");
    if (size > 0) memcpy(data, bytes_.data() + position, size);
  }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  void Check(uint64_t position, size_t size, const char* what) const {
    if (position > bytes_.size() || size > bytes_.size() - position) throw std::logic_error(what);
  }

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

// The files of a description, one by one.
class EntryList : public FileList {
 public:
  explicit EntryList(const std::vector<FileEntry>& files) : files_(files) {}
  size_t size() const override { return files_.size(); }
  void Rewind() override { next_ = 0; }
  const FileEntry& Next() override { return files_.at(next_++); }

 private:
  const std::vector<FileEntry>& files_;
  size_t next_ = 0;
};

// The bytes of a file given in memory or loaded whole, read piece by piece.
class BytesReader : public FileReader {
 public:
  explicit BytesReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  explicit BytesReader(std::vector<uint8_t>&& bytes) : owned_(std::move(bytes)), bytes_(owned_) {}

  size_t Read(uint8_t* buffer, size_t size) override {
    const size_t n = std::min(size, bytes_.size() - at_);
    if (n > 0) memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::vector<uint8_t> owned_;
  const std::vector<uint8_t>& bytes_;
  size_t at_ = 0;
};

// Where the files' records go as their data is written: each record, its
// dataOffset counted from the first byte of file data, into the end of the
// file table's room, where it waits until the table is coded; and the
// CRC-32 of each file's data into the extension's data checks. Both go out
// in batches.
class RecordSpool {
 public:
  // `checksAt` 0: no data checks.
  RecordSpool(ArchiveSink& sink, uint64_t recordsAt, uint64_t checksAt)
      : sink_(sink), recordsAt_(recordsAt), checksAt_(checksAt) {}

  void Add(const FileRecord& record, uint32_t crc) {
    if (records_.empty()) {
      records_.resize(kBatch * kFileRecordSize);
      checks_.resize(kBatch * kDataCheckSize);
    }
    StoreFileRecord(records_.data() + held_ * kFileRecordSize, record);
    StoreU32(checks_.data() + held_ * kDataCheckSize, crc);
    if (++held_ == kBatch) Flush();
  }

  void Flush() {
    if (held_ == 0) return;
    sink_.WriteAt(recordsAt_ + written_ * kFileRecordSize, records_.data(),
                  held_ * kFileRecordSize);
    if (checksAt_ != 0) {
      sink_.WriteAt(checksAt_ + written_ * kDataCheckSize, checks_.data(), held_ * kDataCheckSize);
    }
    written_ += held_;
    held_ = 0;
  }

 private:
  static constexpr size_t kBatch = 4096;

  ArchiveSink& sink_;
  uint64_t recordsAt_;
  uint64_t checksAt_;
  std::vector<uint8_t> records_;
  std::vector<uint8_t> checks_;
  size_t held_ = 0;
  uint64_t written_ = 0;
};

// Passes one file's run to the sink as it comes, encrypted as one chain in
// a keyed archive (the last block padded with zero bytes), and takes the
// CRC-32 of the bytes as stored.
class RunSealer {
 public:
  explicit RunSealer(ArchiveSink& sink) : sink_(sink), buffer_(kChunkMaxSize) {}

  void Begin(const std::optional<std::string>& key) {
    encryptor_.reset();
    if (key) {
      encryptor_.emplace(
          MakeRunEncryptor(reinterpret_cast<const uint8_t*>(key->data()), key->size()));
    }
    partial_ = 0;
    framed_ = sealed_ = 0;
    crc_ = 0;
  }

  void Add(const uint8_t* data, size_t size) {
    framed_ += size;
    if (!encryptor_) {
      Put(data, size);
      return;
    }
    if (framed_ > 0xFFFFFFF0u) TooLarge("encrypted data exceeds 32 bits");
    if (partial_ > 0) {
      const size_t n = std::min(size, sizeof block_ - partial_);
      memcpy(block_ + partial_, data, n);
      partial_ += n;
      data += n;
      size -= n;
      if (partial_ < sizeof block_) return;
      encryptor_->EncryptBlocks(block_, block_, sizeof block_);
      Put(block_, sizeof block_);
      partial_ = 0;
    }
    const size_t whole = size - size % sizeof block_;
    for (size_t done = 0; done < whole;) {
      const size_t n = std::min(whole - done, buffer_.size());
      encryptor_->EncryptBlocks(data + done, buffer_.data(), n);
      Put(buffer_.data(), n);
      done += n;
    }
    partial_ = size - whole;
    memcpy(block_, data + whole, partial_);
  }

  void Finish() {
    if (encryptor_ && partial_ > 0) {
      Put(buffer_.data(), encryptor_->EncryptLast(block_, buffer_.data(), partial_));
      partial_ = 0;
    }
    encryptor_.reset();
  }

  uint64_t framed() const { return framed_; }
  uint64_t sealed() const { return sealed_; }
  uint32_t crc() const { return crc_; }

 private:
  void Put(const uint8_t* data, size_t size) {
    sink_.Append(data, size);
    crc_ = Crc32(data, size, crc_);
    sealed_ += size;
  }

  ArchiveSink& sink_;
  std::optional<CbcEncryptor> encryptor_;
  uint8_t block_[16];
  size_t partial_ = 0;
  std::vector<uint8_t> buffer_;
  uint64_t framed_ = 0;
  uint64_t sealed_ = 0;
  uint32_t crc_ = 0;
};

// One piece of file data on its way to the archive: a chunk to code, bytes
// of an unchunked file, or the end of a file.
struct Piece {
  enum Kind : uint8_t { kChunk, kBytes, kEnd };
  Kind kind = kEnd;
  FileRecord record{};         // of its file, as far as it is known when the file is opened
  size_t size = 0;             // plain bytes; kEnd: the file's
  std::vector<uint8_t> plain;  // kChunkMaxSize bytes once used
  std::vector<uint8_t> coded;  // kChunkMaxSize bytes once used for a chunk
  size_t length = 0;           // of a coded chunk
  bool stored = true;
  bool ready = false;  // coded: guarded by the coders' lock
};

// Threads that code the chunks queued to them in order, each with its own
// encoder. The thread that queues them codes queued chunks too while it
// waits for one.
class Coders {
 public:
  Coders(unsigned threads, bool storeOnly, BlockEncoder& own) : storeOnly_(storeOnly), own_(own) {
    for (unsigned t = 1; t < threads; ++t) {
      try {
        threads_.emplace_back([this] { Loop(); });
      } catch (const std::system_error&) {
        break;  // fewer threads: slower, the same bytes
      }
    }
  }

  ~Coders() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  Coders(const Coders&) = delete;
  Coders& operator=(const Coders&) = delete;

  void Queue(Piece& piece) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      piece.ready = false;
      queue_.push_back(&piece);
    }
    if (!threads_.empty()) work_.notify_one();
  }

  // Returns once `piece` is coded; the first failure of any coder is thrown
  // here.
  void Wait(Piece& piece) {
    std::unique_lock<std::mutex> hold(lock_);
    while (!piece.ready && !failure_) {
      if (queue_.empty()) {
        finished_.wait(hold);
        continue;
      }
      Piece* next = queue_.front();
      queue_.pop_front();
      hold.unlock();
      Code(*next, own_);
      hold.lock();
      next->ready = true;
    }
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  void Code(Piece& piece, BlockEncoder& encoder) {
    piece.length = EncodeChunk(encoder, storeOnly_, piece.plain.data(), piece.size,
                               piece.coded.data(), &piece.stored);
  }

  void Loop() {
    std::unique_ptr<BlockEncoder> encoder;
    try {
      encoder = std::make_unique<BlockEncoder>();
    } catch (...) {
      std::lock_guard<std::mutex> hold(lock_);
      if (!failure_) failure_ = std::current_exception();
      finished_.notify_all();
      return;
    }
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      work_.wait(hold, [this] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      Piece* piece = queue_.front();
      queue_.pop_front();
      hold.unlock();
      std::exception_ptr failure;
      try {
        Code(*piece, *encoder);
      } catch (...) {
        failure = std::current_exception();
      }
      hold.lock();
      piece->ready = true;
      if (failure && !failure_) failure_ = failure;
      finished_.notify_all();
    }
  }

  const bool storeOnly_;
  BlockEncoder& own_;
  std::mutex lock_;
  std::condition_variable work_;      // a chunk was queued, or stop_
  std::condition_variable finished_;  // a chunk was coded, or failure_
  std::deque<Piece*> queue_;
  bool stop_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> threads_;  // last: they use the members above
};

// Writes the data of every file to the sink in order, as it is coded: files
// are read in order as the window of pieces reaches them, chunks are coded
// on the threads, and each piece goes out once it and all before it are
// done. Each file's record and check go to the spool once its data is out.
class FileDataWriter {
 public:
  // `runs`, when given, receives where each file's data lies (offsets from
  // the first byte of file data).
  FileDataWriter(const ArchiveDescription& d, FileList& files, const NamePoolBuilder& pool,
                 const FolderTable& folders, RunEncoder& encoder, ArchiveSink& sink,
                 RecordSpool& spool, std::vector<RunLayout>* runs)
      : d_(d),
        files_(files),
        pool_(pool),
        folders_(folders),
        sealer_(sink),
        spool_(spool),
        runs_(runs) {
    unsigned threads = d.threads;
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    ring_.resize(d.window != 0 ? d.window
                               : std::min<size_t>(kPiecesPerThread * threads, kMostPieces));
    coders_ = std::make_unique<Coders>(threads, encoder.storeOnly(), encoder.encoder());
    chunkSize_ = encoder.chunkSize();
  }

  void WriteAll() {
    files_.Rewind();
    for (;;) {
      while (inFlight_ < ring_.size() && Fill(ring_[(head_ + inFlight_) % ring_.size()])) {
        ++inFlight_;
      }
      if (inFlight_ == 0) break;
      Piece& piece = ring_[head_];
      if (piece.kind == Piece::kChunk) coders_->Wait(piece);
      const uint64_t before = done_;
      Put(piece);
      head_ = (head_ + 1) % ring_.size();
      --inFlight_;
      if (d_.progress && done_ != before) d_.progress(done_);
    }
  }

  // The bytes of file data written.
  uint64_t written() const { return written_; }
  // Where the data of the last file that has data starts, from the first
  // byte of file data.
  std::optional<uint64_t> lastData() const { return lastData_; }

 private:
  // The default window: enough chunks queued for every thread, and 16 MiB
  // of plain and coded chunks at most, however many threads there are.
  static constexpr size_t kPiecesPerThread = 16;
  static constexpr size_t kMostPieces = 256;

  // Takes the next piece of input; false when every file was read.
  bool Fill(Piece& piece) {
    for (;;) {
      if (!reader_) {
        if (next_ == files_.size()) return false;
        Open();
        ++next_;
      }
      piece.record = opened_;
      if (ended_) {
        piece.kind = Piece::kEnd;
        piece.size = read_;
        reader_.reset();  // the file is read: closed here
        return true;
      }
      const size_t want = chunked_ ? chunkSize_ : kChunkMaxSize;
      if (piece.plain.size() < kChunkMaxSize) piece.plain.resize(kChunkMaxSize);
      size_t n = 0;
      while (n < want) {
        const size_t got = reader_->Read(piece.plain.data() + n, want - n);
        if (got == 0) {
          ended_ = true;
          break;
        }
        if (got > want - n) throw std::logic_error("a file reader gave more than it was asked");
        n += got;
      }
      if (n == 0) continue;
      read_ += n;
      if (read_ > kMaxU32) {
        TooLarge("file " + Quoted(pool_.Name(opened_.name)) +
                 " exceeds 4 GiB, the largest size a record holds");
      }
      piece.size = n;
      if (!chunked_) {
        piece.kind = Piece::kBytes;
        return true;
      }
      piece.kind = Piece::kChunk;
      if (piece.coded.size() < kChunkMaxSize) piece.coded.resize(kChunkMaxSize);
      coders_->Queue(piece);
      return true;
    }
  }

  // Opens the next file, and starts its record with what the description
  // tells of it.
  void Open() {
    const FileEntry& f = files_.Next();
    chunked_ = FormOf(d_, f) == DataForm::kChunked;
    FileRecord& r = opened_;
    r = FileRecord{};
    r.attributes = f.attributes;
    r.folderId = f.folder < 0 ? 0 : folders_.ids[static_cast<size_t>(f.folder)];
    r.accessTime = f.accessTime;
    r.writeTime = f.writeTime;
    r.createTime = f.createTime;
    r.name = pool_.Find(f.name);
    r.method = f.method ? *f.method : (chunked_ ? kMethodChunked : 0);
    r.reserved = f.reserved;
    if (f.open) {
      reader_ = f.open();
      if (!reader_) throw std::logic_error("file " + Quoted(f.name) + " opened to no reader");
    } else if (f.load) {
      reader_ = std::make_unique<BytesReader>(f.load());
    } else {
      reader_ = std::make_unique<BytesReader>(f.data);
    }
    read_ = 0;
    ended_ = false;
  }

  void Put(const Piece& piece) {
    if (piece.kind == Piece::kEnd) {
      End(piece);
      return;
    }
    if (!sealing_) {
      // The data of the files before this one lies in front of it: refuse
      // before coding more once that alone is beyond the stub's reach.
      if (written_ > kMaxSeekPosition) {
        TooLarge("the data of file " + Quoted(pool_.Name(piece.record.name)) +
                 " would start beyond the stub's reach (2 GiB)");
      }
      sealer_.Begin(d_.key);
      run_ = RunLayout{};
      run_.encrypted = d_.key.has_value();
      sealing_ = true;
    }
    if (piece.kind == Piece::kChunk) {
      if (sealer_.framed() + kChunkWordSize + piece.length > kMaxU32) {
        TooLarge("a run of chunks exceeds 32 bits");
      }
      uint8_t word[kChunkWordSize];
      StoreChunkWord(word, ChunkWord{piece.stored, static_cast<uint32_t>(piece.length)});
      if (runs_) {
        run_.chunks.push_back(ChunkLayout{static_cast<uint32_t>(sealer_.framed()),
                                          static_cast<uint32_t>(piece.length),
                                          static_cast<uint32_t>(piece.size), piece.stored});
      }
      sealer_.Add(word, sizeof word);
      sealer_.Add(piece.coded.data(), piece.length);
    } else {
      if (sealer_.framed() + piece.size > kMaxU32) TooLarge("a run of bytes exceeds 32 bits");
      sealer_.Add(piece.plain.data(), piece.size);
    }
    done_ += piece.size;
  }

  // A file's data is out: its record and check go to the spool.
  void End(const Piece& piece) {
    FileRecord r = piece.record;
    r.originalSize = static_cast<uint32_t>(piece.size);
    uint32_t crc = 0;
    if (sealing_) {
      sealer_.Finish();
      run_.framedSize = static_cast<uint32_t>(sealer_.framed());
      run_.sealedSize = static_cast<uint32_t>(sealer_.sealed());
      crc = sealer_.crc();
      sealing_ = false;
    } else {
      run_ = RunLayout{};
    }
    // Chunked: the run's framed size. Unchunked: the bytes the data fills.
    r.packedSize = IsChunked(r) ? run_.framedSize : run_.sealedSize;
    // Past 4 GiB only files without data can still come (a file with data
    // there is refused above), and the file table refuses any position
    // beyond 32 bits: the largest value stands for them all.
    r.dataOffset = static_cast<uint32_t>(std::min(written_, kMaxU32));
    if (run_.sealedSize != 0) lastData_ = written_;
    written_ += run_.sealedSize;
    spool_.Add(r, crc);
    if (runs_) runs_->push_back(std::move(run_));
  }

  const ArchiveDescription& d_;
  FileList& files_;
  const NamePoolBuilder& pool_;
  const FolderTable& folders_;
  RunSealer sealer_;
  RecordSpool& spool_;
  std::vector<RunLayout>* runs_;
  uint32_t chunkSize_ = kChunkMaxSize;
  std::vector<Piece> ring_;  // the window: inFlight_ pieces from head_ on
  size_t head_ = 0;
  size_t inFlight_ = 0;
  std::unique_ptr<Coders> coders_;  // after ring_: stopped before the pieces go

  // Reading: the file being read, and how far.
  std::unique_ptr<FileReader> reader_;
  size_t next_ = 0;  // files opened
  FileRecord opened_{};
  bool chunked_ = false;
  uint64_t read_ = 0;
  bool ended_ = false;

  // Writing.
  bool sealing_ = false;  // a file's run has begun
  RunLayout run_;         // its layout
  uint64_t written_ = 0;  // stored bytes of the files written in full
  std::optional<uint64_t> lastData_;
  uint64_t done_ = 0;  // plain bytes written
};

// ---- the file table ----------------------------------------------------------------------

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
    const size_t length = EncodeChunk(encoder_.encoder(), encoder_.storeOnly(), plain_.data(),
                                      filled_, coded_.data() + kChunkWordSize, &stored);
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

// ---- the header extension -------------------------------------------------------------

void AppendRecordHeader(Appender& out, uint16_t tag, uint64_t length) {
  out.U16(tag);
  out.U32(static_cast<uint32_t>(length));
}

// The size AppendExtension writes, for the header length.
uint64_t ExtensionSize(const ArchiveDescription& d, uint64_t files) {
  return kExtensionHeaderSize + kExtensionRecordHeaderSize + kCatalogueCheckSize +
         kExtensionRecordHeaderSize + files * kDataCheckSize + kExtensionRecordHeaderSize +
         files * kUnixModeSize +
         (d.writer.empty() ? 0 : kExtensionRecordHeaderSize + d.writer.size());
}

// Writes the extension behind the fixed header: tags 1 to 3 (and 4 with a
// writer's name), the checks zero until they are known.
ExtensionLayout AppendExtension(Appender& out, const ArchiveDescription& d, FileList& files) {
  const uint64_t count = files.size();
  ExtensionLayout place;
  place.offset = out.position();
  place.size = static_cast<uint32_t>(ExtensionSize(d, count));
  out.U32(kExtensionMagic);
  out.U32(place.size - kExtensionHeaderSize);
  AppendRecordHeader(out, kTagCatalogueCheck, kCatalogueCheckSize);
  place.catalogueCheck = out.position();
  out.Zeros(kCatalogueCheckSize);
  AppendRecordHeader(out, kTagDataChecks, count * kDataCheckSize);
  place.dataChecks = out.position();
  out.Zeros(count * kDataCheckSize);
  AppendRecordHeader(out, kTagUnixModes, count * kUnixModeSize);
  place.unixModes = out.position();
  files.Rewind();
  for (uint64_t i = 0; i < count; ++i) out.U16(files.Next().mode);
  if (!d.writer.empty()) {
    AppendRecordHeader(out, kTagWriter, d.writer.size());
    place.writer = out.position();
    out.Append(reinterpret_cast<const uint8_t*>(d.writer.data()), d.writer.size());
  }
  return place;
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
  files.Rewind();
  for (uint64_t i = 0; i < count; ++i) {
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

  RunEncoder encoder(d.chunkSize, d.storeOnly);
  ArchiveLayout layout;
  Appender out(sink);

  // Header region.
  ArchiveHeader& header = layout.header;
  header.flags = static_cast<uint8_t>(kFlagVersion5 | (d.key ? kFlagKeyEncrypted : 0) |
                                      (d.password ? kFlagPassword : 0));
  header.options1 = d.createFolderTree ? kOptions1FolderTree : 0;
  header.options2 = d.createFolderTree ? kOptions2FolderTree : 0;
  header.reserved = 0;
  header.magic = kArchiveMagic;
  const uint64_t headerLength = kArchiveHeaderSize + (d.key ? kKeyCheckBlockSize : 0) +
                                (d.extension ? ExtensionSize(d, count) : 0) + d.extraHeaderBytes;
  if (headerLength > kMaxSeekPosition) TooLarge("the header region is beyond the stub's reach");
  header.headerLength = static_cast<uint32_t>(headerLength);
  uint8_t fixed[kArchiveHeaderSize];
  StoreArchiveHeader(fixed, header);
  out.Append(fixed, sizeof fixed);
  if (d.key) {
    layout.keyCheckOffset = out.position();
    uint8_t block[kKeyCheckBlockSize];
    MakeKeyCheckBlock(reinterpret_cast<const uint8_t*>(d.key->data()), d.key->size(), block);
    out.Append(block, sizeof block);
  }
  if (d.extension) layout.extension = AppendExtension(out, d, files);
  out.Zeros(d.extraHeaderBytes);

  // The catalogue, whose CRC-32 the extension keeps. Name pool: one run per
  // entry, each encrypted on its own in a keyed archive.
  layout.poolOffset = out.position();
  out.Check(true);
  const auto& poolEntries = pool.entries();
  out.U16(static_cast<uint16_t>(poolEntries.size()));
  for (const std::vector<uint8_t>& entry : poolEntries) {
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
  layout.fileTableOffset = out.position();
  out.Check(false);

  // File data, whose positions the file table holds: written first, behind
  // room for the largest file table there can be. The files' records wait
  // at the end of that room.
  const uint64_t tableStart = uint64_t{layout.fileTableOffset} + kFileTableHeaderSize;
  const uint64_t room = tableStart + WorstFramedSize(count * kFileRecordSize, d.chunkSize);
  if (room > kMaxU32) TooLarge("the archive exceeds 4 GiB");
  out.Zeros(room - out.size());
  const uint64_t recordsAt = room - count * kFileRecordSize;
  RecordSpool spool(sink, recordsAt, layout.extension.dataChecks);
  std::vector<RunLayout> runs;
  FileDataWriter data(d, files, pool, folders, encoder, sink, spool, perFile ? &runs : nullptr);
  data.WriteAll();
  spool.Flush();

  // The file table's coded size depends on the data positions it holds, and
  // those on its size. Start from the largest size it can have, then move
  // the data closer while the table still fits in front of it; unused room
  // between the two is zero.
  FileTableCoder table(sink, encoder, pool, recordsAt, count, data.written());
  uint64_t dataStart = room;
  uint64_t framed = table.Code(dataStart, nullptr);
  for (int attempt = 0; attempt < 4; ++attempt) {
    const uint64_t closer = tableStart + framed;
    if (closer == dataStart) break;
    const uint64_t moved = table.Code(closer, nullptr);
    if (tableStart + moved > closer) break;
    dataStart = closer;
    framed = moved;
  }
  uint8_t head[kFileTableHeaderSize];
  StoreU32(head, static_cast<uint32_t>(count));
  StoreU32(head + 4, static_cast<uint32_t>(framed));
  sink.WriteAt(layout.fileTableOffset, head, sizeof head);
  FileTableCoder::Output place{tableStart, Crc32(head, sizeof head, out.crc()), &layout.fileRun,
                               perFile ? &layout.files : nullptr};
  if (table.Code(dataStart, &place) != framed) {
    throw std::logic_error("the file table coded to another size");
  }
  ZerosAt(sink, tableStart + framed, dataStart - (tableStart + framed));
  if (dataStart != room) sink.MoveEnd(room, dataStart);
  layout.fileRun.offset = static_cast<uint32_t>(tableStart);
  layout.fileRun.framedSize = layout.fileRun.sealedSize = static_cast<uint32_t>(framed);
  layout.catalogueEnd = static_cast<uint32_t>(tableStart + framed);
  layout.dataStart = static_cast<uint32_t>(dataStart);
  layout.size = static_cast<uint32_t>(dataStart + data.written());
  if (data.lastData()) layout.lastDataOffset = static_cast<uint32_t>(dataStart + *data.lastData());
  uint64_t position = dataStart;
  for (RunLayout& run : runs) {
    run.offset = static_cast<uint32_t>(position);
    position += run.sealedSize;
    layout.fileData.push_back(std::move(run));
  }

  // The catalogue's check, now that the file table is known (the data
  // checks went out with the records).
  const ExtensionLayout& e = layout.extension;
  if (e.offset != 0) {
    uint8_t check[kCatalogueCheckSize];
    StoreU32(check, layout.catalogueEnd - layout.poolOffset);
    StoreU32(check + 4, place.crc);
    sink.WriteAt(e.catalogueCheck, check, sizeof check);
  }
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
