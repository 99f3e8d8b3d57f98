// SPDX-License-Identifier: BSD-2-Clause
#include "archive/framing.h"

#include <string.h>

#include "archive/header.h"
#include "codec/fldc4.h"
#include "codec/fldc4_model.h"
#include "platform/platform.h"

namespace {

// One bit per symbol at least, and at most kLengthContinues bytes a symbol.
constexpr uint64_t kMostDecodedPerByte = 8 * kLengthContinues;

uint8_t g_chunkBuffer[kChunkMaxSize];
uint8_t g_outputScratch[kChunkMaxSize];
uint8_t g_cipherBuffer[kWindowSize];
uint8_t g_decryptedWindow[kWindowSize];
CodecModel* g_codecModel = nullptr;

// Decodes a chunk's data into the output scratch.
ResultCode DecodeToScratch(const uint8_t* data, const ChunkWord& word, uint32_t* decoded) {
  uint16_t out = 0;
  if (DecodeChunk(data, word, g_outputScratch, &out) != 0) {
    return kResultArchiveBroken;
  }
  *decoded = out;
  return kResultOk;
}

// Appends `n` decoded bytes at *offset of a destination of `size` bytes.
ResultCode Append(uint8_t* destination, uint32_t size, uint32_t* offset, uint32_t n) {
  if (n > size - *offset) return kResultArchiveBroken;
  memcpy(destination + *offset, g_outputScratch, n);
  *offset += n;
  return kResultOk;
}

}  // namespace

ResultCode InitCodec() {
  if (g_codecModel != nullptr) {
    LocalFree(g_codecModel);
    g_codecModel = nullptr;
  }
  g_codecModel = static_cast<CodecModel*>(LocalAlloc(LMEM_FIXED, kCodecModelSize));
  return g_codecModel != nullptr ? kResultOk : kResultCodecTables;
}

int DecodeChunk(const uint8_t* data, const ChunkWord& word, uint8_t* destination,
                uint16_t* decoded) {
  return DecodeBlock(g_codecModel, data, destination, word.length, decoded, word.stored ? 1 : 0);
}

uint8_t* ChunkBuffer() {
  return g_chunkBuffer;
}
uint8_t* OutputScratch() {
  return g_outputScratch;
}
uint8_t* CipherBuffer() {
  return g_cipherBuffer;
}
uint8_t* DecryptedWindow() {
  return g_decryptedWindow;
}

ResultCode ReadArchiveBytes(void* destination, uint32_t size) {
  DWORD got = 0;
  if (!ReadFile(ArchiveFile(), destination, size, &got, nullptr)) return kResultSystemError;
  return got == size ? kResultOk : kResultArchiveBroken;
}

ResultCode ReadArchiveU16(uint16_t* value) {
  uint8_t bytes[2];
  ResultCode code = ReadArchiveBytes(bytes, 2);
  if (code == kResultOk) *value = LoadU16(bytes);
  return code;
}

ResultCode ReadArchiveU32(uint32_t* value) {
  uint8_t bytes[4];
  ResultCode code = ReadArchiveBytes(bytes, 4);
  if (code == kResultOk) *value = LoadU32(bytes);
  return code;
}

ResultCode ArchiveBytesLeft(uint32_t* left) {
  const DWORD position = SetFilePointer(ArchiveFile(), 0, nullptr, FILE_CURRENT);
  if (position == INVALID_SET_FILE_POINTER) return kResultSystemError;
  const uint32_t size = ArchiveFileSize();
  *left = size > position ? size - position : 0;
  return kResultOk;
}

uint64_t MostDecodedFrom(uint64_t framedBytes) {
  return framedBytes * kMostDecodedPerByte;
}

ResultCode ReadChunk(uint32_t* decoded, uint32_t* framed) {
  uint8_t wordBytes[kChunkWordSize];
  ResultCode code = ReadArchiveBytes(wordBytes, kChunkWordSize);
  if (code != kResultOk) return code;
  ChunkWord word = ParseChunkWord(wordBytes);
  code = ReadArchiveBytes(g_chunkBuffer, word.length);
  if (code != kResultOk) return code;
  *framed = kChunkWordSize + word.length;
  return DecodeToScratch(g_chunkBuffer, word, decoded);
}

ResultCode ReadRunBySize(uint8_t* destination, uint32_t size) {
  uint32_t offset = 0;
  while (offset < size) {
    uint32_t decoded, framed;
    ResultCode code = ReadChunk(&decoded, &framed);
    if (code == kResultOk) code = Append(destination, size, &offset, decoded);
    if (code != kResultOk) return code;
  }
  return kResultOk;
}

ResultCode ReadRunByFramed(uint8_t* destination, uint32_t size, uint32_t framedTotal) {
  uint32_t offset = 0;
  uint64_t framedCount = 0;
  do {
    uint32_t decoded, framed;
    ResultCode code = ReadChunk(&decoded, &framed);
    if (code == kResultOk) code = Append(destination, size, &offset, decoded);
    if (code != kResultOk) return code;
    framedCount += framed;
  } while (framedCount < framedTotal);
  // A run that stops short would leave records of zeros behind.
  return offset == size ? kResultOk : kResultArchiveBroken;
}

ResultCode ParseRunBySize(const uint8_t* run, uint32_t framedSize, uint8_t* destination,
                          uint32_t size) {
  uint32_t position = 0;
  uint32_t offset = 0;
  while (offset < size) {
    if (framedSize - position < kChunkWordSize) return kResultArchiveBroken;
    ChunkWord word = ParseChunkWord(run + position);
    position += kChunkWordSize;
    if (framedSize - position < word.length) return kResultArchiveBroken;
    uint32_t decoded;
    ResultCode code = DecodeToScratch(run + position, word, &decoded);
    if (code == kResultOk) code = Append(destination, size, &offset, decoded);
    if (code != kResultOk) return code;
    position += word.length;
  }
  return kResultOk;
}
