// SPDX-License-Identifier: BSD-2-Clause
#include "archive/framing.h"

#include <string.h>

#include "archive/header.h"
#include "codec/fldc4.h"
#include "platform/platform.h"

namespace {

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

// Appends a chunk's decoded bytes, now in the output scratch, to the run's
// destination.
ResultCode Append(ChunkRun* run, uint8_t* destination, uint32_t n) {
  const uint64_t offset = run->decoded;
  if (ChunkRunDecoded(run, n) != kChunkReady) return kResultArchiveBroken;
  memcpy(destination + offset, g_outputScratch, n);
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

ResultCode ReadRun(ChunkRun* run, uint8_t* destination) {
  while (!ChunkRunEnded(run)) {
    uint8_t word[kChunkWordSize];
    ResultCode code = ReadArchiveBytes(word, kChunkWordSize);
    if (code != kResultOk) return code;
    if (ChunkRunTakeWord(run, word) != kChunkReady) return kResultArchiveBroken;
    code = ReadArchiveBytes(g_chunkBuffer, run->word.length);
    if (code != kResultOk) return code;
    ChunkRunTakeData(run);
    uint32_t decoded;
    code = DecodeToScratch(g_chunkBuffer, run->word, &decoded);
    if (code == kResultOk) code = Append(run, destination, decoded);
    if (code != kResultOk) return code;
  }
  // A run that stops short would leave records of zeros behind.
  return ChunkRunFinish(run) == kChunkReady ? kResultOk : kResultArchiveBroken;
}

ResultCode ParseRun(ChunkRun* run, const uint8_t* bytes, uint32_t size, uint8_t* destination) {
  uint32_t position = 0;
  while (!ChunkRunEnded(run)) {
    size_t used;
    Chunk chunk;
    if (ChunkRunNext(run, bytes + position, size - position, &used, &chunk) != kChunkReady) {
      return kResultArchiveBroken;
    }
    position += static_cast<uint32_t>(used);
    uint32_t decoded;
    ResultCode code = DecodeToScratch(chunk.data, chunk.word, &decoded);
    if (code == kResultOk) code = Append(run, destination, decoded);
    if (code != kResultOk) return code;
  }
  return ChunkRunFinish(run) == kChunkReady ? kResultOk : kResultArchiveBroken;
}
