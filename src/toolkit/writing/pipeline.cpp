// SPDX-License-Identifier: BSD-2-Clause
#include "toolkit/writing/pipeline.h"

#include <string.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "toolkit/crc.h"
#include "toolkit/encryptor.h"
#include "toolkit/writing/errors.h"
#include "toolkit/writing/validation.h"

namespace writing {
namespace {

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

// Passes one file's run to the sink as it comes, encrypted as one chain in
// a keyed archive (the last block padded with zero bytes), and takes the
// CRC-32 of the bytes as stored and, in an authenticated archive, their
// tag.
class RunSealer {
 public:
  explicit RunSealer(ArchiveSink& sink) : sink_(sink), buffer_(kChunkMaxSize) {}

  // The run of file record `index`; `keys` null without a key.
  void Begin(const ArchiveKeys* keys, uint32_t index) {
    encryptor_.reset();
    tag_.reset();
    if (keys) encryptor_.emplace(MakeRunEncryptor(keys->aes));
    if (keys && keys->authenticated) tag_.emplace(TagMaker::File(*keys, index));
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

  // The run's authentication tag (zero without one), once it is finished.
  std::array<uint8_t, kAuthTagSize> tag() {
    return tag_ ? tag_->Finish() : std::array<uint8_t, kAuthTagSize>{};
  }

  uint64_t framed() const { return framed_; }
  uint64_t sealed() const { return sealed_; }
  uint32_t crc() const { return crc_; }

 private:
  void Put(const uint8_t* data, size_t size) {
    sink_.Append(data, size);
    crc_ = Crc32(data, size, crc_);
    if (tag_) tag_->Add(data, size);
    sealed_ += size;
  }

  ArchiveSink& sink_;
  std::optional<CbcEncryptor> encryptor_;
  std::optional<TagMaker> tag_;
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
  Coders(unsigned threads, bool storeOnly, ChunkEncoder& own) : storeOnly_(storeOnly), own_(own) {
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
  void Code(Piece& piece, ChunkEncoder& encoder) {
    piece.length = PackChunk(encoder, storeOnly_, piece.plain.data(), piece.size,
                             piece.coded.data(), &piece.stored);
  }

  void Loop() {
    std::unique_ptr<ChunkEncoder> encoder;
    try {
      encoder = std::make_unique<ChunkEncoder>();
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
  ChunkEncoder& own_;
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
  FileDataWriter(const ArchiveDescription& d, const ArchiveKeys* keys, FileList& files,
                 const NamePoolBuilder& pool, const FolderTable& folders, RunEncoder& encoder,
                 ArchiveSink& sink, RecordSpool& spool, std::vector<RunLayout>* runs)
      : d_(d),
        keys_(keys),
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
      sealer_.Begin(keys_, endedFiles_);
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
    std::array<uint8_t, kAuthTagSize> tag{};
    if (sealing_) {
      sealer_.Finish();
      tag = sealer_.tag();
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
    spool_.Add(r, crc, tag.data());
    ++endedFiles_;
    if (runs_) runs_->push_back(std::move(run_));
  }

  const ArchiveDescription& d_;
  const ArchiveKeys* keys_;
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
  uint32_t endedFiles_ = 0;
  std::optional<uint64_t> lastData_;
  uint64_t done_ = 0;  // plain bytes written
};

}  // namespace

FileDataWritten WriteFileData(const ArchiveDescription& d, const ArchiveKeys* keys, FileList& files,
                              const NamePoolBuilder& pool, const FolderTable& folders,
                              RunEncoder& encoder, ArchiveSink& sink, RecordSpool& spool,
                              std::vector<RunLayout>* runs) {
  FileDataWriter data(d, keys, files, pool, folders, encoder, sink, spool, runs);
  data.WriteAll();
  spool.Flush();
  return {data.written(), data.lastData()};
}

}  // namespace writing
