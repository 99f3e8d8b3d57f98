#include "toolkit/writer.h"

#include <string.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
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

// The archive in memory.
class MemorySink : public ArchiveSink {
 public:
  void Append(const uint8_t* data, size_t size) override {
    bytes_.insert(bytes_.end(), data, data + size);
  }
  void WriteAt(uint64_t position, const uint8_t* data, size_t size) override {
    if (position > bytes_.size() || size > bytes_.size() - position) {
      throw std::logic_error("writing past the archive's end");
    }
    if (size > 0) memcpy(bytes_.data() + position, data, size);
  }
  void MoveEnd(uint64_t from, uint64_t to) override {
    if (to > from || from > bytes_.size())
      throw std::logic_error("moving bytes up or past the end");
    memmove(bytes_.data() + to, bytes_.data() + from, bytes_.size() - from);
    bytes_.resize(bytes_.size() - (from - to));
  }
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

// What the file table and the checks need of one file's data.
struct FileData {
  RunLayout layout;  // offset: from the first byte of file data
  uint32_t crc = 0;  // of the bytes as stored
  bool chunked = false;
  uint32_t method = 0;
  uint32_t originalSize = 0;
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

void AppendZeros(ArchiveSink& sink, uint64_t count) {
  static const uint8_t kZeros[4096] = {};
  for (uint64_t left = count; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, sizeof kZeros));
    sink.Append(kZeros, n);
    left -= n;
  }
}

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
  size_t file = 0;
  size_t size = 0;             // plain bytes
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
// on the threads, and each piece goes out once it and all before it are done.
class FileDataWriter {
 public:
  FileDataWriter(const ArchiveDescription& d, RunEncoder& encoder, ArchiveSink& sink)
      : d_(d), sealer_(sink) {
    unsigned threads = d.threads;
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    ring_.resize(d.window != 0 ? d.window
                               : std::min<size_t>(kPiecesPerThread * threads, kMostPieces));
    coders_ = std::make_unique<Coders>(threads, encoder.storeOnly(), encoder.encoder());
    chunkSize_ = encoder.chunkSize();
  }

  std::vector<FileData> WriteAll() {
    data_.resize(d_.files.size());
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
    return std::move(data_);
  }

 private:
  // The default window: enough chunks queued for every thread, and 16 MiB
  // of plain and coded chunks at most, however many threads there are.
  static constexpr size_t kPiecesPerThread = 16;
  static constexpr size_t kMostPieces = 256;

  // Takes the next piece of input; false when every file was read.
  bool Fill(Piece& piece) {
    for (;;) {
      if (!reader_) {
        if (next_ == d_.files.size()) return false;
        Open(next_++);
      }
      if (ended_) {
        piece.kind = Piece::kEnd;
        piece.file = current_;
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
        TooLarge("file " + Quoted(d_.files[current_].name) +
                 " exceeds 4 GiB, the largest size a record holds");
      }
      piece.file = current_;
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

  void Open(size_t index) {
    const FileEntry& f = d_.files[index];
    FileData& out = data_[index];
    const DataForm form = FormOf(d_, f);
    out.chunked = form == DataForm::kChunked;
    out.method = f.method ? *f.method : (out.chunked ? kMethodChunked : 0);
    if (f.open) {
      reader_ = f.open();
      if (!reader_) throw std::logic_error("file " + Quoted(f.name) + " opened to no reader");
    } else if (f.load) {
      reader_ = std::make_unique<BytesReader>(f.load());
    } else {
      reader_ = std::make_unique<BytesReader>(f.data);
    }
    current_ = index;
    chunked_ = out.chunked;
    read_ = 0;
    ended_ = false;
  }

  void Put(const Piece& piece) {
    FileData& out = data_[piece.file];
    if (piece.kind == Piece::kEnd) {
      out.originalSize = static_cast<uint32_t>(piece.size);
      if (sealing_) {
        sealer_.Finish();
        out.layout.framedSize = static_cast<uint32_t>(sealer_.framed());
        out.layout.sealedSize = static_cast<uint32_t>(sealer_.sealed());
        out.crc = sealer_.crc();
        written_ += sealer_.sealed();
        sealing_ = false;
      }
      return;
    }
    if (!sealing_) {
      // The data of the files before this one lies in front of it: refuse
      // before coding more once that alone is beyond the stub's reach.
      if (written_ > kMaxSeekPosition) {
        TooLarge("the data of file " + Quoted(d_.files[piece.file].name) +
                 " would start beyond the stub's reach (2 GiB)");
      }
      sealer_.Begin(d_.key);
      out.layout.encrypted = d_.key.has_value();
      sealing_ = true;
    }
    if (piece.kind == Piece::kChunk) {
      if (sealer_.framed() + kChunkWordSize + piece.length > kMaxU32) {
        TooLarge("a run of chunks exceeds 32 bits");
      }
      uint8_t word[kChunkWordSize];
      StoreChunkWord(word, ChunkWord{piece.stored, static_cast<uint32_t>(piece.length)});
      out.layout.chunks.push_back(ChunkLayout{static_cast<uint32_t>(sealer_.framed()),
                                              static_cast<uint32_t>(piece.length),
                                              static_cast<uint32_t>(piece.size), piece.stored});
      sealer_.Add(word, sizeof word);
      sealer_.Add(piece.coded.data(), piece.length);
    } else {
      if (sealer_.framed() + piece.size > kMaxU32) TooLarge("a run of bytes exceeds 32 bits");
      sealer_.Add(piece.plain.data(), piece.size);
    }
    done_ += piece.size;
  }

  const ArchiveDescription& d_;
  RunSealer sealer_;
  uint32_t chunkSize_ = kChunkMaxSize;
  std::vector<FileData> data_;
  std::vector<Piece> ring_;  // the window: inFlight_ pieces from head_ on
  size_t head_ = 0;
  size_t inFlight_ = 0;
  std::unique_ptr<Coders> coders_;  // after ring_: stopped before the pieces go

  // Reading: the file being read, and how far.
  std::unique_ptr<FileReader> reader_;
  size_t next_ = 0;
  size_t current_ = 0;
  bool chunked_ = false;
  uint64_t read_ = 0;
  bool ended_ = false;

  // Writing.
  bool sealing_ = false;  // a file's run has begun
  uint64_t written_ = 0;  // stored bytes of the files written in full
  uint64_t done_ = 0;     // plain bytes written
};

// The file table for data that starts at `dataStart`.
std::vector<FileRecord> FileRecords(const ArchiveDescription& d, const FolderTable& folders,
                                    const std::vector<uint32_t>& names,
                                    const std::vector<FileData>& data, uint64_t dataStart) {
  std::vector<FileRecord> records;
  uint64_t position = dataStart;
  for (size_t i = 0; i < d.files.size(); ++i) {
    const FileEntry& f = d.files[i];
    const RunLayout& s = data[i].layout;
    if (s.sealedSize != 0 && position > kMaxSeekPosition) {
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
    r.packedSize = data[i].chunked ? s.framedSize : s.sealedSize;
    r.dataOffset = static_cast<uint32_t>(position);
    r.name = names[i];
    r.method = data[i].method;
    r.reserved = f.reserved;
    records.push_back(r);
    position += s.sealedSize;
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

ArchiveLayout WriteArchive(const ArchiveDescription& d, ArchiveSink& sink) {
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
  ArchiveLayout layout;
  Output out;  // the header region and the catalogue up to the file table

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

  // File data, whose positions the file table holds: written first, behind
  // room for the largest file table there can be.
  layout.fileTableOffset = out.position();
  const uint64_t tableStart = uint64_t{out.position()} + kFileTableHeaderSize;
  const uint64_t room =
      tableStart + WorstFramedSize(uint64_t{d.files.size()} * kFileRecordSize, d.chunkSize);
  if (room > kMaxU32) TooLarge("the archive exceeds 4 GiB");
  sink.Append(out.bytes().data(), out.bytes().size());
  AppendZeros(sink, room - out.size());
  std::vector<FileData> data = FileDataWriter(d, encoder, sink).WriteAll();

  // The file table's coded size depends on the data positions it holds, and
  // those on its size. Start from the largest size it can have, then move
  // the data closer while the table still fits in front of it; unused room
  // between the two stays zero.
  uint64_t dataStart = room;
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
  if (dataStart != room) sink.MoveEnd(room, dataStart);
  out.U32(static_cast<uint32_t>(records.size()));
  out.U32(static_cast<uint32_t>(fileRun.bytes.size()));
  SealedRun fileTable = Seal(std::move(fileRun), {}, true);
  fileTable.layout.offset = out.position();
  out.Append(fileTable.bytes);
  layout.fileRun = std::move(fileTable.layout);
  layout.catalogueEnd = out.position();
  sink.WriteAt(layout.fileTableOffset, out.bytes().data() + layout.fileTableOffset,
               layout.catalogueEnd - layout.fileTableOffset);
  layout.dataStart = static_cast<uint32_t>(dataStart);

  layout.files = std::move(records);
  uint64_t position = dataStart;
  for (FileData& f : data) {
    f.layout.offset = static_cast<uint32_t>(position);
    position += f.layout.sealedSize;
    layout.fileData.push_back(std::move(f.layout));
  }
  layout.size = static_cast<uint32_t>(position);

  // The checks of the extension, now that the catalogue and the data are known.
  const ExtensionLayout& e = layout.extension;
  if (e.offset != 0) {
    const uint32_t catalogueLength = layout.catalogueEnd - layout.poolOffset;
    uint8_t check[kCatalogueCheckSize];
    StoreU32(check, catalogueLength);
    StoreU32(check + 4, Crc32(out.bytes().data() + layout.poolOffset, catalogueLength));
    sink.WriteAt(e.catalogueCheck, check, sizeof check);
    std::vector<uint8_t> checks(data.size() * kDataCheckSize);
    for (size_t i = 0; i < data.size(); ++i) {
      StoreU32(checks.data() + i * kDataCheckSize, data[i].crc);
    }
    if (!checks.empty()) sink.WriteAt(e.dataChecks, checks.data(), checks.size());
  }
  return layout;
}

ArchiveImage BuildArchive(const ArchiveDescription& d) {
  MemorySink sink;
  ArchiveImage image;
  image.layout = WriteArchive(d, sink);
  image.bytes = std::move(sink.bytes());
  return image;
}

namespace {

void CheckJoined(uint64_t stubSize, const std::vector<FileRecord>& files, uint64_t archiveSize) {
  if (stubSize > kMaxSeekPosition) {
    TooLarge("the stub is beyond the reach of its own seeks (2 GiB)");
  }
  for (const FileRecord& r : files) {
    if (r.packedSize != 0 && stubSize + r.dataOffset > kMaxSeekPosition) {
      TooLarge("file data would start beyond the stub's reach (2 GiB) in the joined file");
    }
  }
  // The stub finds its trailer with a 32-bit seek from the end (behind at
  // most 7 bytes of padding for signing).
  if (stubSize + archiveSize + kCertificateTableAlignment - 1 + kTrailerSize > kMaxU32) {
    TooLarge("the self-extracting file would reach 4 GiB");
  }
}

}  // namespace

void CheckAppendToStub(uint64_t stubSize, const ArchiveImage& archive) {
  CheckJoined(stubSize, archive.layout.files, archive.bytes.size());
}

void CheckAppendToStub(uint64_t stubSize, const ArchiveLayout& archive) {
  CheckJoined(stubSize, archive.files, archive.size);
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
