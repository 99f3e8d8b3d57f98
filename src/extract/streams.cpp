#include "extract/streams.h"

#include <string.h>

#include "archive/access.h"
#include "archive/checks.h"
#include "archive/framing.h"
#include "archive/header.h"
#include "cipher/cipher.h"
#include "codec/fldc4.h"
#include "common/console.h"
#include "format/format.h"

namespace {

// Reads exactly `size` bytes: 100 when the read fails, 3 when the archive
// ends first. Every byte read goes into the file's data check.
ResultCode ReadExactly(HANDLE archive, uint8_t* destination, uint32_t size) {
  DWORD got = 0;
  if (!ReadFile(archive, destination, size, &got, nullptr)) return kResultSystemError;
  if (got != size) return kResultArchiveBroken;
  UpdateDataCheck(destination, size);
  return kResultOk;
}

ResultCode WriteAll(HANDLE output, const uint8_t* data, uint32_t size) {
  DWORD written = 0;
  if (!WriteFile(output, data, size, &written, nullptr) || written != size) {
    return kResultSystemError;
  }
  return kResultOk;
}

ResultCode DecodeAndWrite(HANDLE output, const uint8_t* data, const ChunkWord& word,
                          uint8_t* scratch) {
  uint16_t decoded = 0;
  if (DecodeChunk(data, word, scratch, &decoded) != 0) {
    return kResultArchiveBroken;
  }
  return WriteAll(output, scratch, decoded);
}

ResultCode PlainChunks(HANDLE archive, HANDLE output, uint32_t packedSize, uint8_t* scratch) {
  uint32_t remaining = packedSize;
  uint8_t* chunk = ChunkBuffer();
  while (remaining != 0) {
    uint8_t wordBytes[kChunkWordSize];
    ResultCode code = ReadExactly(archive, wordBytes, kChunkWordSize);
    if (code != kResultOk) return code;
    ChunkWord word = ParseChunkWord(wordBytes);
    // The chunks must add up to the run's framed size exactly.
    if (kChunkWordSize + word.length > remaining) return kResultArchiveBroken;
    code = ReadExactly(archive, chunk, word.length);
    if (code == kResultOk) code = DecodeAndWrite(output, chunk, word, scratch);
    if (code != kResultOk) return code;
    remaining -= kChunkWordSize + word.length;
    ShowProgress(packedSize - remaining, 0);
  }
  return kResultOk;
}

// The encrypted run is read and decrypted in pieces of up to 65536 bytes
// into a window; chunk words and chunks cut by a window's end are carried
// over to the next. Parsing stops at packedSize framed bytes, so the padding
// behind the run is never taken for a chunk.
ResultCode EncryptedChunks(HANDLE archive, HANDLE output, uint32_t packedSize, uint8_t* scratch) {
  const uint32_t cipherTotal = RoundUp16(packedSize);
  // Sizes within 15 of 4 GiB have no padded size.
  if (cipherTotal < packedSize) return kResultArchiveBroken;
  uint8_t* window = DecryptedWindow();
  uint8_t* cipher = CipherBuffer();
  uint32_t cipherLeft = cipherTotal;
  uint32_t fill = 0;
  uint32_t position = 0;
  uint32_t parsed = 0;  // framed bytes of the run taken so far
  bool pending = false;
  ChunkWord word{false, 0};
  bool refill = true;

  SetCipher(CheckConstant, sizeof CheckConstant);
  for (;;) {
    if (refill) {
      if (cipherLeft == 0) return kResultArchiveBroken;  // the run ends inside a chunk
      if (position == fill) {
        fill = 0;
      } else {
        memmove(window, window + position, fill - position);
        fill -= position;
      }
      position = 0;
      uint32_t room = kWindowSize - fill;
      uint32_t n = RoundUp16(cipherLeft < room ? cipherLeft : room);
      if (n > room) n -= 16;
      ResultCode code = ReadExactly(archive, cipher, n);
      if (code != kResultOk) return code;
      cipherLeft -= n;
      uint32_t decrypted = 0;
      DecryptBlocks(cipher, window + fill, n, &decrypted);
      if (decrypted != n) return kResultArchiveBroken;
      fill += decrypted;
      refill = false;
    }
    if (!pending) {
      if (fill - position < kChunkWordSize) {
        refill = true;
        continue;
      }
      word = ParseChunkWord(window + position);
      position += kChunkWordSize;
      pending = true;
      if (kChunkWordSize + word.length > packedSize - parsed) return kResultArchiveBroken;
    }
    if (fill - position < word.length) {
      refill = true;
      continue;
    }
    ResultCode code = DecodeAndWrite(output, window + position, word, scratch);
    if (code != kResultOk) return code;
    ShowProgress(cipherTotal - cipherLeft, 0);
    pending = false;
    position += word.length;
    parsed += kChunkWordSize + word.length;
    if (parsed == packedSize) return kResultOk;
  }
}

ResultCode PlainBytes(HANDLE archive, HANDLE output, uint32_t originalSize) {
  uint32_t remaining = originalSize;
  uint8_t* buffer = ChunkBuffer();
  while (remaining != 0) {
    uint32_t n = remaining < kChunkMaxSize ? remaining : kChunkMaxSize;
    ResultCode code = ReadExactly(archive, buffer, n);
    if (code == kResultOk) code = WriteAll(output, buffer, n);
    if (code != kResultOk) return code;
    remaining -= n;
    ShowProgress(originalSize - remaining, 0);
  }
  return kResultOk;
}

ResultCode EncryptedBytes(HANDLE archive, HANDLE output, uint32_t originalSize) {
  uint8_t* cipher = OutputScratch();
  uint8_t* plain = ChunkBuffer();
  uint32_t remaining = originalSize;
  SetCipher(CheckConstant, sizeof CheckConstant);
  while (remaining != 0) {
    uint32_t n = remaining > kChunkMaxSize ? kChunkMaxSize : RoundUp16(remaining);
    ResultCode code = ReadExactly(archive, cipher, n);
    if (code != kResultOk) return code;
    uint32_t decrypted = 0;
    DecryptBlocks(cipher, plain, n, &decrypted);
    // The last piece carries the padding, which is dropped.
    uint32_t keep = remaining < n ? remaining : decrypted;
    code = WriteAll(output, plain, keep);
    if (code != kResultOk) return code;
    remaining -= keep;
    ShowProgress(originalSize - remaining, 0);
  }
  return kResultOk;
}

}  // namespace

ResultCode ExtractCodedStream(HANDLE archive, HANDLE output, uint32_t packedSize, uint8_t* scratch,
                              uint32_t index) {
  StartDataCheck();
  const ResultCode code = ArchiveKeyEncrypted()
                              ? EncryptedChunks(archive, output, packedSize, scratch)
                              : PlainChunks(archive, output, packedSize, scratch);
  return code != kResultOk ? code : FinishDataCheck(index);
}

ResultCode ExtractStoredStream(HANDLE archive, HANDLE output, uint32_t originalSize,
                               uint32_t index) {
  StartDataCheck();
  const ResultCode code = ArchiveKeyEncrypted() ? EncryptedBytes(archive, output, originalSize)
                                                : PlainBytes(archive, output, originalSize);
  return code != kResultOk ? code : FinishDataCheck(index);
}
