// SPDX-License-Identifier: BSD-2-Clause
#include "archive/chunk_source.h"

#include <string.h>

#include "archive/access.h"
#include "archive/catalogue.h"
#include "archive/checks.h"
#include "archive/framing.h"
#include "archive/header.h"
#include "archive/read_ahead.h"
#include "cipher/cipher.h"
#include "format/chunk_run.h"
#include "platform/platform.h"

namespace {

// Reads `size` bytes of ciphertext (a multiple of 16) at the reading
// position and decrypts them into `out`, on the chain the cipher holds,
// straight from the read-ahead's buffer. Results as ReadArchiveBytes; the
// data check takes the ciphertext (through the read-ahead's tap).
ResultCode DecryptArchive(uint8_t* out, uint32_t size) {
  while (size != 0) {
    const uint8_t* cipher;
    uint32_t held;
    const ResultCode code = ReadAhead(16, &cipher, &held);
    if (code != kResultOk) return code;
    if (held < 16) return kResultArchiveBroken;
    const uint32_t n = (held < size ? held : size) & ~15u;
    uint32_t decrypted = 0;
    DecryptBlocks(cipher, out, n, &decrypted);
    ConsumeArchive(n);
    out += n;
    size -= n;
  }
  return kResultOk;
}

// ---------------------------------------------------------------------------
// Reading the files' data, file after file in table order.

enum class Form : uint8_t { kChunks, kEncryptedChunks, kBytes, kEncryptedBytes };

struct Reading {
  uint32_t file;  // the file being read, or the next one to read
  bool inFile;
  Form form;
  ChunkRun run;   // chunks: the file's run
  uint32_t size;  // bytes: the file's size
  uint32_t left;  // bytes: not taken yet
  // Encrypted chunks: the run is read and decrypted in pieces of up to 65536
  // bytes into a window; a chunk word or chunk cut by a window's end is
  // carried over to the next.
  uint32_t cipherTotal;
  uint32_t cipherLeft;
  uint32_t fill;      // decrypted bytes in the window
  uint32_t position;  // the next byte of the window to parse
  bool refill;
};

// Zero-filled until BeginDataReading begins it afresh.
struct ChunkSourceState {
  Reading reading;
};
ChunkSourceState g_chunkSource;

// The file's next chunk from the decrypted window. Parsing stops at the
// run's framed size, so the padding behind the run is never taken for a
// chunk.
ResultCode NextEncryptedChunk(Reading& r, DataPiece* piece, uint8_t* data) {
  uint8_t* window = DecryptedWindow();
  for (;;) {
    if (r.refill) {
      if (r.cipherLeft == 0) return kResultArchiveBroken;  // the run ends inside a chunk
      if (r.position == r.fill) {
        r.fill = 0;
      } else {
        memmove(window, window + r.position, r.fill - r.position);
        r.fill -= r.position;
      }
      r.position = 0;
      const uint32_t room = kWindowSize - r.fill;
      uint32_t n = RoundUp16(r.cipherLeft < room ? r.cipherLeft : room);
      if (n > room) n -= 16;
      ResultCode code = DecryptArchive(window + r.fill, n);
      if (code != kResultOk) return code;
      r.cipherLeft -= n;
      r.fill += n;
      r.refill = false;
    }
    size_t used;
    Chunk chunk;
    const ChunkStatus status =
        ChunkRunNext(&r.run, window + r.position, r.fill - r.position, &used, &chunk);
    r.position += static_cast<uint32_t>(used);
    if (status == kChunkMore) {
      r.refill = true;
      continue;
    }
    if (status != kChunkReady) return kResultArchiveBroken;
    memcpy(data, chunk.data, chunk.word.length);
    piece->word = chunk.word;
    piece->chunk = true;
    piece->progress = r.cipherTotal - r.cipherLeft;
    return kResultOk;
  }
}

// The file's next piece of chunks or bytes.
ResultCode NextPiece(Reading& r, DataPiece* piece, uint8_t* data) {
  switch (r.form) {
    case Form::kChunks: {
      uint8_t word[kChunkWordSize];
      ResultCode code = ReadArchiveBytes(word, kChunkWordSize);
      if (code != kResultOk) return code;
      // The chunks must add up to the run's framed size exactly.
      if (ChunkRunTakeWord(&r.run, word) != kChunkReady) return kResultArchiveBroken;
      code = ReadArchiveBytes(data, r.run.word.length);
      if (code != kResultOk) return code;
      ChunkRunTakeData(&r.run);
      piece->word = r.run.word;
      piece->chunk = true;
      piece->progress = static_cast<uint32_t>(r.run.framed);
      return kResultOk;
    }
    case Form::kEncryptedChunks:
      return NextEncryptedChunk(r, piece, data);
    case Form::kBytes: {
      const uint32_t n = r.left < kChunkMaxSize ? r.left : kChunkMaxSize;
      ResultCode code = ReadArchiveBytes(data, n);
      if (code != kResultOk) return code;
      piece->size = static_cast<uint16_t>(n);
      break;
    }
    case Form::kEncryptedBytes:
      if (r.left != 0) {
        const uint32_t n = r.left > kChunkMaxSize ? kChunkMaxSize : RoundUp16(r.left);
        ResultCode code = DecryptArchive(data, n);
        if (code != kResultOk) return code;
        // The last piece carries the padding, which is dropped.
        piece->size = static_cast<uint16_t>(r.left < n ? r.left : n);
      }
      break;
  }
  r.left -= piece->size;
  piece->progress = r.size - r.left;
  return kResultOk;
}

// Positions reading at the data of file r.file and sets up its form.
ResultCode BeginFile(Reading& r, const FileRecord& file) {
  StartDataCheck();
  const bool encrypted = ArchiveKeyEncrypted();
  if (IsChunked(file)) {
    r.form = encrypted ? Form::kEncryptedChunks : Form::kChunks;
    // The stub writes what the chunks yield: their decoded size is not
    // compared with the file's.
    ChunkRunExact(&r.run, file.packedSize, kChunkRunUnbounded);
  } else {
    r.form = encrypted ? Form::kEncryptedBytes : Form::kBytes;
    r.size = r.left = file.originalSize;
  }
  const uint64_t sealed = SealedRunSize(file.packedSize);
  if (encrypted) {
    r.cipherTotal = r.cipherLeft = static_cast<uint32_t>(sealed);
    r.fill = r.position = 0;
    r.refill = true;
    SetCipher(CheckConstant, sizeof CheckConstant);
  }
  ResultCode code = SeekArchive(ArchiveBase() + file.dataOffset);
  // Sizes within 15 of 4 GiB have no padded size.
  if (code == kResultOk && r.form == Form::kEncryptedChunks && sealed > 0xFFFFFFFFu) {
    code = kResultArchiveBroken;
  }
  return code;
}

// The file's pieces are all taken.
bool FileDone(const Reading& r) {
  return r.form == Form::kChunks || r.form == Form::kEncryptedChunks ? ChunkRunEnded(&r.run)
                                                                     : r.left == 0;
}

}  // namespace

void BeginDataReading() {
  g_chunkSource = ChunkSourceState{};
  // Every byte of a file's data, as stored, goes into its data check.
  TapArchive(UpdateDataCheck);
}

bool ReadDataPiece(DataPiece* piece, uint8_t* data) {
  Reading& r = g_chunkSource.reading;
  piece->failure = kResultOk;
  piece->check = kResultOk;
  piece->chunk = false;
  piece->size = 0;
  piece->last = false;
  ResultCode code = kResultOk;
  if (!r.inFile) {
    const uint32_t count = FileCount();
    while (r.file < count && FileAt(r.file).packedSize == 0) ++r.file;
    if (r.file >= count) return false;
    r.inFile = true;
    code = BeginFile(r, FileAt(r.file));
  }
  piece->file = r.file;
  if (code == kResultOk) code = NextPiece(r, piece, data);
  if (code != kResultOk) {
    piece->failure = code;
    piece->last = true;
  } else if (FileDone(r)) {
    piece->check = FinishDataCheck(r.file);
    piece->last = true;
  }
  if (piece->last) {
    r.inFile = false;
    ++r.file;
  }
  return true;
}

void ReadDataFrom(uint32_t index) {
  Reading& r = g_chunkSource.reading;
  if (r.file < index) {
    r.file = index;
    r.inFile = false;
  }
}
