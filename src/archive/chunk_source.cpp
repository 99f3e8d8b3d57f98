// SPDX-License-Identifier: BSD-2-Clause
#include "archive/chunk_source.h"

#include <string.h>

#include "archive/access.h"
#include "archive/catalogue.h"
#include "archive/checks.h"
#include "archive/framing.h"
#include "archive/header.h"
#include "cipher/cipher.h"
#include "codec/fldc4.h"
#include "format/chunk_run.h"
#include "platform/platform.h"

namespace {

// ---------------------------------------------------------------------------
// The archive file, read ahead through a buffer.

constexpr uint32_t kReadAheadSize = 65536;
// A read of at least this many bytes, with nothing buffered, goes straight
// to its destination (large unchunked data).
constexpr uint32_t kDirectReadSize = kChunkMaxSize;

uint8_t g_readBuffer[kReadAheadSize];
uint32_t g_readStart;     // the archive-file position of g_readBuffer[0]
uint32_t g_readFill;      // bytes held; the file stands at g_readStart + g_readFill
uint32_t g_readPosition;  // the next byte to take
bool g_readKnown;         // false: nothing held, and the file's position is unknown

// Positions reading at `offset` of the archive file: 3 when the file cannot
// be positioned there (positions from 2 GiB on, as the system refuses them).
ResultCode SeekArchive(uint32_t offset) {
  if (g_readKnown && static_cast<LONG>(offset) >= 0 && offset >= g_readStart &&
      offset - g_readStart <= g_readFill) {
    g_readPosition = offset - g_readStart;
    return kResultOk;
  }
  g_readKnown = false;
  if (SetFilePointer(ArchiveFile(), static_cast<LONG>(offset), nullptr, FILE_BEGIN) ==
      INVALID_SET_FILE_POINTER) {
    return kResultArchiveBroken;
  }
  g_readStart = offset;
  g_readFill = g_readPosition = 0;
  g_readKnown = true;
  return kResultOk;
}

// With nothing buffered: reads exactly `size` bytes at the reading position
// into `destination`, past the buffer.
ResultCode ReadDirect(uint8_t* destination, uint32_t size) {
  g_readStart += g_readFill;
  g_readFill = g_readPosition = 0;
  DWORD got = 0;
  if (SetFilePointer(ArchiveFile(), static_cast<LONG>(g_readStart), nullptr, FILE_BEGIN) ==
          INVALID_SET_FILE_POINTER ||
      !ReadFile(ArchiveFile(), destination, size, &got, nullptr)) {
    g_readKnown = false;
    return kResultSystemError;
  }
  g_readStart += got;
  return got == size ? kResultOk : kResultArchiveBroken;
}

// Refills the empty buffer. 0; 3 when the file has no byte left; 100 when
// the read fails: the caller then reads only what it needs (ReadDirect),
// which fails only where reading no further would.
ResultCode Refill() {
  g_readStart += g_readFill;
  g_readFill = g_readPosition = 0;
  DWORD got = 0;
  if (!ReadFile(ArchiveFile(), g_readBuffer, kReadAheadSize, &got, nullptr)) {
    return kResultSystemError;
  }
  if (got == 0) return kResultArchiveBroken;
  g_readFill = got;
  return kResultOk;
}

// Reads exactly `size` bytes at the reading position: 100 when a read
// fails, 3 when the archive ends first. Every byte read goes into the
// file's data check.
ResultCode ReadArchive(uint8_t* destination, uint32_t size) {
  uint8_t* out = destination;
  uint32_t left = size;
  while (left != 0) {
    if (g_readPosition == g_readFill) {
      // The rest goes straight to its destination when it is large, or
      // when reading ahead fails.
      const ResultCode code = left >= kDirectReadSize ? kResultSystemError : Refill();
      if (code == kResultSystemError) {
        const ResultCode direct = ReadDirect(out, left);
        if (direct != kResultOk) return direct;
        break;
      }
      if (code != kResultOk) return code;
    }
    uint32_t n = g_readFill - g_readPosition;
    if (n > left) n = left;
    memcpy(out, g_readBuffer + g_readPosition, n);
    g_readPosition += n;
    out += n;
    left -= n;
  }
  UpdateDataCheck(destination, size);
  return kResultOk;
}

// Reads `size` bytes of ciphertext (a multiple of 16) at the reading
// position and decrypts them into `out`, on the chain the cipher holds:
// straight from the read buffer, a block cut by the buffer's end through a
// block of its own. Results as ReadArchive; the data check takes the
// ciphertext.
ResultCode DecryptArchive(uint8_t* out, uint32_t size) {
  while (size != 0) {
    if (g_readPosition == g_readFill) {
      const ResultCode code = Refill();
      if (code == kResultSystemError) {
        // Read only what is needed, in place, then decrypt it there.
        const ResultCode direct = ReadDirect(out, size);
        if (direct != kResultOk) return direct;
        UpdateDataCheck(out, size);
        uint32_t decrypted = 0;
        DecryptBlocks(out, out, size, &decrypted);
        return kResultOk;
      }
      if (code != kResultOk) return code;
    }
    uint32_t decrypted = 0;
    const uint32_t held = g_readFill - g_readPosition;
    if (held < 16) {
      uint8_t block[16];
      const ResultCode code = ReadArchive(block, 16);
      if (code != kResultOk) return code;
      DecryptBlocks(block, out, 16, &decrypted);
      out += 16;
      size -= 16;
      continue;
    }
    const uint32_t n = (held < size ? held : size) & ~15u;
    const uint8_t* cipher = g_readBuffer + g_readPosition;
    UpdateDataCheck(cipher, n);
    DecryptBlocks(cipher, out, n, &decrypted);
    g_readPosition += n;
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

Reading g_reading;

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
      ResultCode code = ReadArchive(word, kChunkWordSize);
      if (code != kResultOk) return code;
      // The chunks must add up to the run's framed size exactly.
      if (ChunkRunTakeWord(&r.run, word) != kChunkReady) return kResultArchiveBroken;
      code = ReadArchive(data, r.run.word.length);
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
      ResultCode code = ReadArchive(data, n);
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
  g_reading = Reading{};
  g_readKnown = false;
}

bool ReadDataPiece(DataPiece* piece, uint8_t* data) {
  Reading& r = g_reading;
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
  if (g_reading.file < index) {
    g_reading.file = index;
    g_reading.inFile = false;
  }
}

DecodeModel* NewDecodeModel() {
  return static_cast<DecodeModel*>(LocalAlloc(LMEM_FIXED, kCodecModelSize));
}

int DecodePiece(DecodeModel* model, const DataPiece& piece, const uint8_t* data, uint8_t* out,
                uint16_t* decoded) {
  if (model == nullptr) return DecodeChunk(data, piece.word, out, decoded);
  return DecodeBlock(reinterpret_cast<CodecModel*>(model), data, out, piece.word.length, decoded,
                     piece.word.stored ? 1 : 0);
}
