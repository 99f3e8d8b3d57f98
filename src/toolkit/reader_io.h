// SPDX-License-Identifier: BSD-2-Clause
// How the tools' reader reads its file: through windows of the bytes,
// never the whole file. Included by reader.cpp alone.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cipher/cipher.h"
#include "codec/fldc4.h"
#include "format/chunk_run.h"
#include "format/format.h"
#include "toolkit/reader.h"

// Used by reader.cpp and reader_files.cpp alone.
[[noreturn]] inline void Broken(const std::string& what) {
  throw ArchiveBroken(what);
}

inline std::string Quoted(std::string_view text) {
  return "\"" + EscapedText(text) + "\"";
}

// Decodes one chunk's data into `out` (room for 32768 bytes); returns the
// decoded byte count.
inline size_t DecodeChunkOrBreak(CodecModel* model, const uint8_t* data, const ChunkWord& word,
                                 uint8_t* out, const std::string& what) {
  uint16_t decoded = 0;
  if (DecodeBlock(model, data, out, word.length, &decoded, word.stored ? 1 : 0) != 0) {
    Broken(what + " does not decode");
  }
  return decoded;
}

// How much the reader reads from the file at a time.
constexpr size_t kReadAhead = 64 * 1024;

// Reads forward through the file, never past `end`, through a window of the
// file's bytes.
class ArchiveReader::Cursor {
 public:
  Cursor(const ByteSource* file, uint64_t position, uint64_t end)
      : file_(file), position_(position), end_(end) {}

  uint64_t position() const { return position_; }
  uint64_t left() const { return position_ < end_ ? end_ - position_ : 0; }

  // The next `size` bytes, valid until the next call.
  const uint8_t* Take(uint64_t size, const std::string& what) {
    if (size > left()) throw ArchiveBroken("the archive ends inside " + what);
    if (position_ < windowAt_ || position_ + size > windowAt_ + filled_) {
      // Refilled from here on: as much as a read takes, or the piece.
      const size_t n = static_cast<size_t>(std::min(std::max<uint64_t>(size, kReadAhead), left()));
      if (window_.size() < n) window_.resize(n);
      file_->ReadAt(position_, window_.data(), n);
      windowAt_ = position_;
      filled_ = n;
    }
    const uint8_t* p = window_.data() + (position_ - windowAt_);
    position_ += size;
    return p;
  }
  uint16_t U16(const std::string& what) { return LoadU16(Take(2, what)); }
  uint32_t U32(const std::string& what) { return LoadU32(Take(4, what)); }

 private:
  const ByteSource* file_;
  uint64_t position_;
  uint64_t end_;
  std::vector<uint8_t> window_;
  uint64_t windowAt_ = 0;  // the file position of window_[0]
  size_t filled_ = 0;
};

// The bytes one file's data takes in the archive, read forward in order
// through a window, and decrypted in a key-encrypted archive (one chain from
// the run's chaining vector over whole 16-byte blocks).
class ArchiveReader::RunBytes {
 public:
  // `stored`: the bytes of the run that may be read (a multiple of 16 when
  // encrypted), which lie within the file.
  RunBytes(const ArchiveReader& reader, uint64_t start, uint64_t stored)
      : reader_(reader), start_(start), stored_(stored), decrypt_(reader.keyEncrypted()) {}
  ~RunBytes() {
    Wipe(window_.data(), window_.size());
    Wipe(chain_, sizeof chain_);
  }
  RunBytes(const RunBytes&) = delete;
  RunBytes& operator=(const RunBytes&) = delete;

  // The run's bytes [offset, offset + size), within `stored` and never
  // before those of the call before; valid until the next call.
  const uint8_t* At(uint64_t offset, size_t size) {
    if (offset < windowAt_ || offset + size > windowAt_ + filled_) Fill(offset, size);
    return window_.data() + (offset - windowAt_);
  }

 private:
  // Moves the window on to hold [offset, offset + size): the part of it
  // that is still wanted is kept, and only what follows it is read (and
  // decrypted, the chain going on from the last block read).
  void Fill(uint64_t offset, size_t size) {
    const uint64_t from = decrypt_ ? offset / 16 * 16 : offset;
    const uint64_t end = windowAt_ + filled_;
    size_t kept = 0;
    if (filled_ > 0 && from >= windowAt_ && from < end) {
      kept = static_cast<size_t>(end - from);
      memmove(window_.data(), window_.data() + (from - windowAt_), kept);
    }
    const uint64_t want = (std::max<uint64_t>(offset - from + size, kReadAhead) + 15) / 16 * 16;
    const size_t n = static_cast<size_t>(std::min(want, stored_ - from));
    if (window_.size() < n) window_.resize(n);
    const uint64_t readAt = from + kept;
    const size_t more = n - kept;
    reader_.ReadAt(start_ + readAt, window_.data() + kept, more);
    if (decrypt_) {
      if (readAt != chainAt_) {
        // Not where the last read ended: the chain goes on from the cipher
        // block before.
        SeedChain(CheckConstant, sizeof CheckConstant, chain_);
        if (readAt != 0) reader_.ReadAt(start_ + readAt - 16, chain_, sizeof chain_);
      }
      uint32_t decrypted = 0;
      CbcDecrypt(window_.data() + kept, window_.data() + kept, static_cast<uint32_t>(more),
                 &decrypted, &reader_.schedule_, chain_);
      chainAt_ = readAt + more;
    }
    windowAt_ = from;
    filled_ = n;
  }

  const ArchiveReader& reader_;
  uint64_t start_;
  uint64_t stored_;
  bool decrypt_;
  std::vector<uint8_t> window_;
  uint64_t windowAt_ = 0;  // the run offset of window_[0]
  size_t filled_ = 0;
  uint8_t chain_[16] = {};
  uint64_t chainAt_ = UINT64_MAX;  // the run offset the chain goes on from (none yet)
};

template <typename Take, typename Sink>
void ArchiveReader::DecodeRun(ChunkRun& run, Take&& take, const std::string& what, Sink&& sink,
                              uint64_t shownAt) const {
  std::vector<uint8_t> scratch(kChunkMaxSize);
  for (uint32_t chunk = 1; !ChunkRunEnded(&run); ++chunk) {
    const uint64_t position = run.framed;
    const std::string where = shownAt == kNotShown
                                  ? what + ", chunk " + std::to_string(chunk)
                                  : what + ": chunk " + std::to_string(chunk) + " (at byte " +
                                        std::to_string(shownAt + position) + ")";
    if (ChunkRunRoom(&run) < kChunkWordSize) Broken(where + " is cut short by its run's size");
    if (ChunkRunTakeWord(&run, take(position, kChunkWordSize, where)) != kChunkReady) {
      Broken(where + " reaches beyond its run");
    }
    const ChunkWord word = run.word;
    const uint8_t* data = take(position + kChunkWordSize, word.length, where);
    ChunkRunTakeData(&run);
    const size_t n = DecodeChunkOrBreak(model_.get(), data, word, scratch.data(), where);
    if (ChunkRunDecoded(&run, static_cast<uint32_t>(n)) != kChunkReady) {
      Broken(where + " decodes past the " + std::to_string(run.decodedSize) + " bytes of " + what);
    }
    sink(scratch.data(), n);
  }
}

template <typename Sink>
void ArchiveReader::ReadRunBySize(Cursor& at, uint32_t size, const std::string& what,
                                  Sink&& sink) const {
  ChunkRun run;
  ChunkRunBySize(&run, size, kChunkRunUnbounded);
  DecodeRun(
      run, [&](uint64_t, size_t n, const std::string& where) { return at.Take(n, where); }, what,
      sink);
}
