// SPDX-License-Identifier: BSD-2-Clause
#include "extract/streams.h"

#include <string.h>

#include "archive/access.h"
#include "archive/catalogue.h"
#include "archive/checks.h"
#include "archive/framing.h"
#include "archive/header.h"
#include "cipher/cipher.h"
#include "codec/fldc4.h"
#include "common/console.h"
#include "format/format.h"

namespace {

// ---------------------------------------------------------------------------
// The archive file, read ahead through a buffer (main thread only).

constexpr uint32_t kReadAheadSize = 65536;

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

// Reads exactly `size` bytes at the reading position: 100 when a read
// fails, 3 when the archive ends first. Every byte read goes into the
// file's data check.
ResultCode ReadArchive(uint8_t* destination, uint32_t size) {
  uint8_t* out = destination;
  uint32_t left = size;
  while (left != 0) {
    if (g_readPosition == g_readFill) {
      g_readStart += g_readFill;
      g_readFill = g_readPosition = 0;
      DWORD got = 0;
      if (!ReadFile(ArchiveFile(), g_readBuffer, kReadAheadSize, &got, nullptr)) {
        // Reading ahead met a failure: read only what is needed, which
        // fails only where reading no further would.
        if (SetFilePointer(ArchiveFile(), static_cast<LONG>(g_readStart), nullptr, FILE_BEGIN) ==
                INVALID_SET_FILE_POINTER ||
            !ReadFile(ArchiveFile(), out, left, &got, nullptr)) {
          g_readKnown = false;
          return kResultSystemError;
        }
        if (got != left) return kResultArchiveBroken;
        g_readStart += left;
        break;
      }
      if (got == 0) return kResultArchiveBroken;
      g_readFill = got;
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

// ---------------------------------------------------------------------------
// Jobs: one chunk, or a piece of unchunked data, of one file.

struct Job {
  uint8_t input[kChunkMaxSize];   // the chunk's data as framed
  uint8_t output[kChunkMaxSize];  // the bytes to write
  uint32_t file;                  // its index in the file table
  uint32_t progress;              // the bar's value once its bytes are written
  ResultCode failure;             // met reading it: reported before its bytes
  ResultCode check;               // a file's last job: its data check, after them
  ChunkWord word;                 // the chunk, when `chunk` is set
  uint16_t decoded;               // bytes in `output`
  bool chunk;                     // `input` holds a chunk to decode into `output`
  bool broken;                    // the chunk did not decode
  bool last;                      // the file's last job
};

// The ring of jobs: reading fills it, the workers decode it, the main
// thread writes it, all in the order of the sequence numbers.
constexpr uint32_t kRingSize = 8;  // a power of two
constexpr uint32_t kMostWorkers = 3;

Job g_jobs[kRingSize];
HANDLE g_decoded[kRingSize];  // released once per job when it is decoded
HANDLE g_queued;              // counts the jobs no worker has taken yet
uint32_t g_ringMask;          // the ring's size less 1: 0 when the main thread decodes
uint32_t g_workers;
bool g_started;
uint32_t g_submitted;  // jobs read (main thread)
uint32_t g_consumed;   // jobs written or dropped (main thread)
uint32_t g_taken;      // jobs taken by a worker (atomic)

// Decodes a job's chunk with `model`, or with the main thread's (null).
void Decode(Job& job, CodecModel* model) {
  if (!job.chunk) return;
  job.broken = (model != nullptr ? DecodeBlock(model, job.input, job.output, job.word.length,
                                               &job.decoded, job.word.stored ? 1 : 0)
                                 : DecodeChunk(job.input, job.word, job.output, &job.decoded)) != 0;
}

// Decodes the oldest job no thread has taken yet, once its count was taken
// from g_queued. Taking the number orders this thread after every thread
// that took an earlier one, and through it after the job's release.
void DecodeQueued(CodecModel* model) {
  const uint32_t n = __atomic_fetch_add(&g_taken, 1, __ATOMIC_ACQ_REL) & g_ringMask;
  Decode(g_jobs[n], model);
  ReleaseSemaphore(g_decoded[n], 1, nullptr);
}

// A worker: decodes job after job with its own model, for as long as the
// process lives.
DWORD WINAPI DecodeAhead(LPVOID model) {
  for (;;) {
    WaitForSingleObject(g_queued, INFINITE);
    DecodeQueued(static_cast<CodecModel*>(model));
  }
}

void StartWorkers() {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  // The main thread decodes too while it waits: one worker fewer than
  // processors.
  uint32_t wanted = system.dwNumberOfProcessors - 1;
  if (wanted == 0) return;
  if (wanted > kMostWorkers) wanted = kMostWorkers;
  g_queued = CreateSemaphoreA(nullptr, 0, kRingSize, nullptr);
  if (!g_queued) return;
  for (uint32_t k = 0; k < kRingSize; ++k) {
    g_decoded[k] = CreateSemaphoreA(nullptr, 0, 1, nullptr);
    if (!g_decoded[k]) return;
  }
  g_ringMask = kRingSize - 1;
  for (; g_workers < wanted; ++g_workers) {
    void* model = LocalAlloc(LMEM_FIXED, kCodecModelSize);
    if (!model) break;
    if (!CreateThread(nullptr, 0, DecodeAhead, model, 0, nullptr)) {
      LocalFree(model);
      break;
    }
  }
  if (g_workers == 0) g_ringMask = 0;
}

// ---------------------------------------------------------------------------
// Reading the files' data into jobs, file after file in table order.

enum class Form : uint8_t { kChunks, kEncryptedChunks, kBytes, kEncryptedBytes };

struct Reading {
  uint32_t file;  // the file being read, or the next one to read
  bool inFile;
  Form form;
  uint32_t size;  // chunks: the run's framed size; bytes: the file's size
  uint32_t left;  // framed bytes or bytes not taken yet
  // Encrypted chunks: the run is read and decrypted in pieces of up to 65536
  // bytes into a window; a chunk word or chunk cut by a window's end is
  // carried over to the next.
  uint32_t cipherTotal;
  uint32_t cipherLeft;
  uint32_t fill;      // decrypted bytes in the window
  uint32_t position;  // the next byte of the window to parse
  bool refill;
  bool pending;  // `word` was parsed, its data not yet taken
  ChunkWord word;
};

Reading g_reading;

// The file's next chunk from the decrypted window. Parsing stops at the
// run's framed size, so the padding behind the run is never taken for a
// chunk.
ResultCode NextEncryptedChunk(Reading& r, Job& job) {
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
      ResultCode code = ReadArchive(CipherBuffer(), n);
      if (code != kResultOk) return code;
      r.cipherLeft -= n;
      uint32_t decrypted = 0;
      DecryptBlocks(CipherBuffer(), window + r.fill, n, &decrypted);
      if (decrypted != n) return kResultArchiveBroken;
      r.fill += decrypted;
      r.refill = false;
    }
    if (!r.pending) {
      if (r.fill - r.position < kChunkWordSize) {
        r.refill = true;
        continue;
      }
      r.word = ParseChunkWord(window + r.position);
      r.position += kChunkWordSize;
      r.pending = true;
      if (kChunkWordSize + r.word.length > r.left) return kResultArchiveBroken;
    }
    if (r.fill - r.position < r.word.length) {
      r.refill = true;
      continue;
    }
    memcpy(job.input, window + r.position, r.word.length);
    job.word = r.word;
    job.chunk = true;
    job.progress = r.cipherTotal - r.cipherLeft;
    r.pending = false;
    r.position += r.word.length;
    r.left -= kChunkWordSize + r.word.length;
    return kResultOk;
  }
}

// The file's next job of chunks or bytes.
ResultCode NextPiece(Reading& r, Job& job) {
  switch (r.form) {
    case Form::kChunks: {
      uint8_t wordBytes[kChunkWordSize];
      ResultCode code = ReadArchive(wordBytes, kChunkWordSize);
      if (code != kResultOk) return code;
      const ChunkWord word = ParseChunkWord(wordBytes);
      // The chunks must add up to the run's framed size exactly.
      if (kChunkWordSize + word.length > r.left) return kResultArchiveBroken;
      code = ReadArchive(job.input, word.length);
      if (code != kResultOk) return code;
      job.word = word;
      job.chunk = true;
      r.left -= kChunkWordSize + word.length;
      job.progress = r.size - r.left;
      return kResultOk;
    }
    case Form::kEncryptedChunks:
      return NextEncryptedChunk(r, job);
    case Form::kBytes: {
      const uint32_t n = r.left < kChunkMaxSize ? r.left : kChunkMaxSize;
      ResultCode code = ReadArchive(job.output, n);
      if (code != kResultOk) return code;
      job.decoded = static_cast<uint16_t>(n);
      break;
    }
    case Form::kEncryptedBytes:
      if (r.left != 0) {
        const uint32_t n = r.left > kChunkMaxSize ? kChunkMaxSize : RoundUp16(r.left);
        ResultCode code = ReadArchive(CipherBuffer(), n);
        if (code != kResultOk) return code;
        uint32_t decrypted = 0;
        DecryptBlocks(CipherBuffer(), job.output, n, &decrypted);
        // The last piece carries the padding, which is dropped.
        job.decoded = static_cast<uint16_t>(r.left < n ? r.left : decrypted);
      }
      break;
  }
  r.left -= job.decoded;
  job.progress = r.size - r.left;
  return kResultOk;
}

// Positions reading at the data of file r.file and sets up its form.
ResultCode BeginFile(Reading& r, const FileRecord& file) {
  StartDataCheck();
  const bool encrypted = ArchiveKeyEncrypted();
  if (IsChunked(file)) {
    r.form = encrypted ? Form::kEncryptedChunks : Form::kChunks;
    r.size = file.packedSize;
  } else {
    r.form = encrypted ? Form::kEncryptedBytes : Form::kBytes;
    r.size = file.originalSize;
  }
  r.left = r.size;
  if (encrypted) {
    r.cipherTotal = r.cipherLeft = RoundUp16(file.packedSize);
    r.fill = r.position = 0;
    r.refill = true;
    r.pending = false;
    SetCipher(CheckConstant, sizeof CheckConstant);
  }
  ResultCode code = SeekArchive(ArchiveBase() + file.dataOffset);
  // Sizes within 15 of 4 GiB have no padded size.
  if (code == kResultOk && r.form == Form::kEncryptedChunks && r.cipherTotal < file.packedSize) {
    code = kResultArchiveBroken;
  }
  return code;
}

// Reads the next job of the files' data into `job`; false when no file with
// data is left. A problem ends the file's reading with that job.
bool ReadJob(Job& job) {
  Reading& r = g_reading;
  job.failure = kResultOk;
  job.check = kResultOk;
  job.chunk = false;
  job.decoded = 0;
  job.broken = false;
  job.last = false;
  ResultCode code = kResultOk;
  if (!r.inFile) {
    const uint32_t count = FileCount();
    while (r.file < count && FileAt(r.file).packedSize == 0) ++r.file;
    if (r.file >= count) return false;
    r.inFile = true;
    code = BeginFile(r, FileAt(r.file));
  }
  job.file = r.file;
  if (code == kResultOk) code = NextPiece(r, job);
  if (code != kResultOk) {
    job.failure = code;
    job.last = true;
  } else if (r.left == 0) {
    job.check = FinishDataCheck(r.file);
    job.last = true;
  }
  if (job.last) {
    r.inFile = false;
    ++r.file;
  }
  return true;
}

// Reads jobs until the ring is full or no data is left, handing each to the
// workers (or decoding it here without them).
void FillRing() {
  while (g_submitted - g_consumed <= g_ringMask) {
    Job& job = g_jobs[g_submitted & g_ringMask];
    if (!ReadJob(job)) return;
    ++g_submitted;
    if (g_workers == 0) {
      FlushOutput();
      Decode(job, nullptr);
    } else {
      ReleaseSemaphore(g_queued, 1, nullptr);
    }
  }
}

// The oldest job not yet written or dropped, once decoded (there is one).
// It stays valid until the ring is filled again.
const Job* NextDecoded() {
  const uint32_t n = g_consumed++ & g_ringMask;
  if (g_workers != 0) {
    // Until it is, the main thread decodes the jobs no worker took yet (the
    // oldest first: this one, when no worker has it).
    while (WaitForSingleObject(g_decoded[n], 0) != WAIT_OBJECT_0) {
      // What the user is to see goes out before the main thread waits or
      // decodes.
      FlushOutput();
      if (WaitForSingleObject(g_queued, 0) != WAIT_OBJECT_0) {
        WaitForSingleObject(g_decoded[n], INFINITE);
        break;
      }
      DecodeQueued(nullptr);
    }
  }
  return &g_jobs[n];
}

// Fills the ring, then takes its oldest job; null when none is left.
const Job* TakeJob() {
  FillRing();
  return g_consumed != g_submitted ? NextDecoded() : nullptr;
}

// Every file before `index` is done: reading goes on at `index` at the
// earliest.
void CatchUp(uint32_t index) {
  if (g_reading.file < index) {
    g_reading.file = index;
    g_reading.inFile = false;
  }
}

}  // namespace

void StartStreams() {
  // Jobs an earlier extraction left behind are waited for and dropped.
  while (g_consumed != g_submitted) NextDecoded();
  g_reading = Reading{};
  g_readKnown = false;
  if (!g_started) {
    g_started = true;
    StartWorkers();
  }
}

ResultCode WriteFileData(HANDLE output, uint32_t index) {
  CatchUp(index);
  for (;;) {
    const Job* job = TakeJob();
    if (job == nullptr || job->file != index) return kResultArchiveBroken;
    if (job->failure != kResultOk) return job->failure;
    if (job->broken) return kResultArchiveBroken;
    if (job->decoded != 0) {
      DWORD written = 0;
      if (!WriteFile(output, job->output, job->decoded, &written, nullptr) ||
          written != job->decoded) {
        return kResultSystemError;
      }
      ShowProgress(job->progress, 0);
    }
    if (job->last) return job->check;
  }
}

void DropFileData(uint32_t index) {
  CatchUp(index);
  if (g_reading.file == index) {
    g_reading.file = index + 1;
    g_reading.inFile = false;
  }
  while (g_consumed != g_submitted && g_jobs[g_consumed & g_ringMask].file == index) {
    NextDecoded();
  }
}
