// SPDX-License-Identifier: BSD-2-Clause
#include "archive/catalogue.h"

#include <string.h>

#include "archive/access.h"
#include "archive/authentication.h"
#include "archive/checks.h"
#include "archive/framing.h"
#include "archive/header.h"
#include "archive/read_ahead.h"
#include "cipher/cipher.h"
#include "codec/fldc4.h"
#include "platform/platform.h"

namespace {

struct PoolEntry {
  uint8_t* data;
  uint32_t size;
};

// The module's state, zero-filled until LoadCatalogue; FreeCatalogue
// resets it. Counts are kept the moment they are read, before their tables
// exist.
struct CatalogueState {
  uint32_t poolCount;
  PoolEntry* pool;
  uint32_t folderCount;
  uint8_t* folders;
  uint32_t fileCount;
  uint8_t* files;
} g_catalogue;

void* AllocateZeroed(uint64_t bytes) {
  if (bytes > static_cast<SIZE_T>(-1)) return nullptr;
  return LocalAlloc(LPTR, static_cast<SIZE_T>(bytes));
}

ResultCode LoadNamePool() {
  uint16_t count;
  ResultCode code = ReadArchiveU16(&count);
  if (code != kResultOk) return code;
  g_catalogue.poolCount = count;
  if (count == 0) return kResultOk;
  // Every entry begins with its two sizes.
  uint32_t start, left;
  code = ArchiveBytesLeft(&start);
  if (code != kResultOk) return code;
  if (uint64_t{count} * kPoolEntryHeaderSize > start) return kResultArchiveBroken;
  g_catalogue.pool = static_cast<PoolEntry*>(AllocateZeroed(uint64_t{count} * sizeof(PoolEntry)));
  if (!g_catalogue.pool) return kResultSystemError;

  const bool encrypted = ArchiveKeyEncrypted();
  uint64_t decoded = 0;  // what the entries read so far decoded to
  for (uint32_t i = 0;; ++i) {
    // Those entries hold no more names than their bytes honestly can: a pool
    // that claims more is refused before the next entry is allocated.
    code = ArchiveBytesLeft(&left);
    if (code != kResultOk) return code;
    if (!DecodesHonestly(decoded, start - left, kNamePoolExpansion)) return kResultArchiveBroken;
    if (i == count) return kResultOk;
    uint16_t decodedSize, framedSize;
    code = ReadArchiveU16(&decodedSize);
    if (code == kResultOk) code = ReadArchiveU16(&framedSize);
    if (code == kResultOk) code = ArchiveBytesLeft(&left);
    if (code != kResultOk) return code;
    // The entry's chunks lie in what is left of the file (keyed: in its
    // ciphertext, which must lie there whole).
    const uint32_t cipherSize = static_cast<uint32_t>(SealedRunSize(framedSize));
    if (encrypted ? (cipherSize > left || decodedSize > MostDecodedFrom(framedSize))
                  : decodedSize > MostDecodedFrom(left)) {
      return kResultArchiveBroken;
    }
    PoolEntry& entry = g_catalogue.pool[i];
    entry.data = static_cast<uint8_t*>(AllocateZeroed(decodedSize));
    if (!entry.data) return kResultSystemError;
    entry.size = decodedSize;
    ChunkRun run;
    if (!encrypted) {
      ChunkRunBySize(&run, decodedSize, kChunkRunUnbounded);
      code = ReadRun(&run, entry.data);
    } else {
      // One encrypted run per entry, read whole (also when it decodes to
      // nothing) and parsed within its framed size.
      // The ciphertext (65536 bytes at most) is decrypted where it lies in
      // the read-ahead.
      const uint8_t* cipher;
      uint32_t held;
      code = ReadAhead(cipherSize, &cipher, &held);
      if (code != kResultOk) return code;
      if (held < cipherSize) return kResultArchiveBroken;
      SetCipher(CheckConstant, sizeof CheckConstant);
      uint32_t decryptedSize = 0;
      DecryptBlocks(cipher, DecryptedWindow(), cipherSize, &decryptedSize);
      ConsumeArchive(cipherSize);
      ChunkRunBySize(&run, decodedSize, framedSize);
      code = ParseRun(&run, DecryptedWindow(), framedSize, entry.data);
    }
    if (code != kResultOk) return code;
    decoded += decodedSize;
  }
}

ResultCode CheckArchivePassword() {
  uint16_t blockLength;
  ResultCode code = ReadArchiveU16(&blockLength);
  if (code != kResultOk) return code;
  // One chunk, word included, that fits the chunk buffer.
  if (blockLength <= kChunkWordSize || blockLength > kChunkMaxSize) return kResultArchiveBroken;
  uint8_t* block = ChunkBuffer();
  code = ReadArchiveBytes(block, blockLength);
  if (code != kResultOk) return code;
  // Its chunk lies within the block.
  ChunkRun run;
  ChunkRunExact(&run, blockLength, kChunkRunUnbounded);
  size_t used;
  Chunk chunk;
  if (ChunkRunNext(&run, block, blockLength, &used, &chunk) != kChunkReady) {
    return kResultArchiveBroken;
  }
  uint8_t* password = OutputScratch();
  uint16_t decoded = 0;
  if (DecodeChunk(chunk.data, chunk.word, password, &decoded) != 0) {
    return kResultSystemError;
  }
  // The password is text ended by a zero byte among the decoded bytes.
  if (!memchr(password, 0, decoded)) return kResultArchiveBroken;
  code = CheckPassword(reinterpret_cast<const char*>(password), reinterpret_cast<char*>(block));
  memset(password, 0, decoded);
  return code;
}

ResultCode LoadFolderTable() {
  uint16_t count;
  ResultCode code = ReadArchiveU16(&count);
  if (code != kResultOk) return code;
  g_catalogue.folderCount = count;
  if (count == 0) return kResultOk;
  uint16_t spareWord;
  code = ReadArchiveU16(&spareWord);
  if (code != kResultOk) return code;
  uint32_t size = uint32_t{count} * kFolderRecordSize;
  uint32_t left;
  code = ArchiveBytesLeft(&left);
  if (code != kResultOk) return code;
  if (size > MostDecodedFrom(left)) return kResultArchiveBroken;
  g_catalogue.folders = static_cast<uint8_t*>(AllocateZeroed(size));
  if (!g_catalogue.folders) return kResultSystemError;
  ChunkRun run;
  ChunkRunBySize(&run, size, kChunkRunUnbounded);
  return ReadRun(&run, g_catalogue.folders);
}

ResultCode LoadFileTable() {
  uint32_t count;
  ResultCode code = ReadArchiveU32(&count);
  if (code != kResultOk) return code;
  g_catalogue.fileCount = count;
  uint32_t framedTotal;
  code = ReadArchiveU32(&framedTotal);
  if (code != kResultOk) return code;
  uint64_t size = uint64_t{count} * kFileRecordSize;
  // The decoded offset of a run is a 32-bit count.
  if (size > 0xFFFFFFFFu) return kResultArchiveBroken;
  // Records need a run that holds them: the run lies in what is left of the
  // file, its chunks all start below framedTotal (the last one may reach a
  // chunk's length beyond), they must be able to decode to the table, and
  // the table must be no more than such a run honestly decodes to.
  if (count != 0) {
    uint32_t left;
    code = ArchiveBytesLeft(&left);
    if (code != kResultOk) return code;
    if (framedTotal == 0 || framedTotal > left) return kResultArchiveBroken;
    const uint64_t chunks = (framedTotal - 1) / (kChunkWordSize + 1) + 1;
    if (size > chunks * kChunkMaxSize || !DecodesHonestly(size, framedTotal, kFileTableExpansion)) {
      return kResultArchiveBroken;
    }
  }
  g_catalogue.files = static_cast<uint8_t*>(AllocateZeroed(size));
  if (!g_catalogue.files) return kResultSystemError;
  if (framedTotal == 0) return kResultOk;
  ChunkRun run;
  ChunkRunByFramed(&run, framedTotal, static_cast<uint32_t>(size));
  code = ReadRun(&run, g_catalogue.files);
  if (code != kResultOk) return code;
  // Each file's data lies behind the data of the files before it: regions
  // that overlap would make a small archive extract to any size.
  const bool keyed = ArchiveKeyEncrypted();
  uint64_t dataEnd = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const FileRecord r = ParseFileRecord(g_catalogue.files + i * kFileRecordSize);
    if (r.packedSize == 0) continue;
    if (r.dataOffset < dataEnd) return kResultArchiveBroken;
    dataEnd = r.dataOffset + StoredDataSize(r, keyed);
  }
  return kResultOk;
}

}  // namespace

ResultCode LoadCatalogue() {
  ResultCode code = LocateArchive();
  if (code != kResultOk) return code;
  code = InitCodec();
  if (code != kResultOk) return code;
  code = ReadArchiveHeader();
  if (code != kResultOk) return code;
  // A broken download is refused here, before any question is asked.
  code = ReadHeaderExtension();
  if (code != kResultOk) return code;
  if (ArchiveKeyEncrypted()) {
    code = CheckKey(KeyCheckBlock());
    if (code != kResultOk) return code;
    // An altered archive is refused here, before any name is shown.
    code = CheckCatalogueTag();
    if (code != kResultOk) return code;
  }
  code = SkipToCatalogue();
  if (code != kResultOk) return code;
  code = LoadNamePool();
  if (code != kResultOk) return code;
  if (CurrentArchiveHeader().flags & kFlagPassword) {
    code = CheckArchivePassword();
    if (code != kResultOk) return code;
  }
  code = LoadFolderTable();
  if (code != kResultOk) return code;
  code = LoadFileTable();
  if (code != kResultOk) return code;
  return CheckExtensionFits(g_catalogue.fileCount);
}

void FreeCatalogue() {
  if (g_catalogue.pool) {
    for (uint32_t i = 0; i < g_catalogue.poolCount; ++i) {
      if (g_catalogue.pool[i].data) LocalFree(g_catalogue.pool[i].data);
    }
    LocalFree(g_catalogue.pool);
  }
  if (g_catalogue.folders) LocalFree(g_catalogue.folders);
  if (g_catalogue.files) LocalFree(g_catalogue.files);
  g_catalogue = CatalogueState{};
  FreeHeaderExtension();
}

uint32_t PoolCount() {
  return g_catalogue.poolCount;
}
uint32_t FolderCount() {
  return g_catalogue.folders ? g_catalogue.folderCount : 0;
}
uint32_t FileCount() {
  return g_catalogue.files ? g_catalogue.fileCount : 0;
}

FolderRecord FolderAt(uint32_t index) {
  return ParseFolderRecord(g_catalogue.folders + index * kFolderRecordSize);
}

FileRecord FileAt(uint32_t index) {
  return ParseFileRecord(g_catalogue.files + index * kFileRecordSize);
}

const char* ResolveName(uint32_t ref) {
  uint32_t index = NameRefEntry(ref);
  uint32_t offset = NameRefOffset(ref);
  if (!g_catalogue.pool || index >= g_catalogue.poolCount) return nullptr;
  const PoolEntry& entry = g_catalogue.pool[index];
  if (!entry.data || offset >= entry.size) return nullptr;
  if (!memchr(entry.data + offset, 0, entry.size - offset)) return nullptr;
  return reinterpret_cast<const char*>(entry.data + offset);
}
