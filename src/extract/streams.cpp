// SPDX-License-Identifier: BSD-2-Clause
#include "extract/streams.h"

#include "archive/chunk_source.h"
#include "console/console.h"
#include "format/format.h"

namespace {

// ---------------------------------------------------------------------------
// Jobs: one chunk, or a piece of unchunked data, of one file.

struct Job {
  DataPiece piece;
  uint8_t input[kChunkMaxSize];   // the piece's data: a chunk as framed, or bytes
  uint8_t output[kChunkMaxSize];  // a chunk's decoded bytes
  uint16_t decoded;               // bytes in `output`
  bool broken;                    // the chunk did not decode
};

// The ring of jobs: reading fills it, the workers decode it, the main
// thread writes it, all in the order of the sequence numbers.
constexpr uint32_t kRingSize = 8;  // a power of two
constexpr uint32_t kMostWorkers = 3;

// The module's state, zero-filled; the workers and their semaphores, once
// started, stay for the process.
struct StreamsState {
  Job jobs[kRingSize];
  HANDLE decoded[kRingSize];  // released once per job when it is decoded
  HANDLE queued;              // counts the jobs no worker has taken yet
  HANDLE running;             // released once by each worker when it runs
  uint32_t ringMask;          // the ring's size less 1: 0 when the main thread decodes
  uint32_t workers;
  uint32_t runningSeen;  // workers known to run (main thread)
  bool started;
  uint32_t submitted;  // jobs read (main thread)
  uint32_t consumed;   // jobs written or dropped (main thread)
  uint32_t taken;      // jobs taken by a worker (atomic)
};
StreamsState g_streams;

// Decodes a job's chunk with `model`, or with the main thread's (null).
void Decode(Job& job, DecodeModel* model) {
  job.decoded = 0;
  job.broken = false;
  if (!job.piece.chunk) return;
  job.broken = DecodeChunkWith(model, job.input, job.piece.word, job.output, &job.decoded) != 0;
}

// Decodes the oldest job no thread has taken yet, once its count was taken
// from g_streams.queued. Taking the number orders this thread after every thread
// that took an earlier one, and through it after the job's release.
void DecodeQueued(DecodeModel* model) {
  const uint32_t n = __atomic_fetch_add(&g_streams.taken, 1, __ATOMIC_ACQ_REL) & g_streams.ringMask;
  Decode(g_streams.jobs[n], model);
  ReleaseSemaphore(g_streams.decoded[n], 1, nullptr);
}

constexpr DWORD kWorkerStartWait = 1000;  // milliseconds

// A worker: says that it runs, then decodes job after job with its own
// model, for as long as the process lives.
DWORD WINAPI DecodeAhead(LPVOID model) {
  ReleaseSemaphore(g_streams.running, 1, nullptr);
  for (;;) {
    WaitForSingleObject(g_streams.queued, INFINITE);
    DecodeQueued(static_cast<DecodeModel*>(model));
  }
}

// Starts the workers, once, with the ring empty. Until then the main thread
// decoded alone, one job at a time; the ring's numbering starts afresh.
void StartWorkers() {
  g_streams.started = true;
  g_streams.submitted = g_streams.consumed = g_streams.taken = 0;
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  // The main thread decodes too while it waits: one worker fewer than
  // processors.
  uint32_t wanted = system.dwNumberOfProcessors - 1;
  if (wanted == 0) return;
  if (wanted > kMostWorkers) wanted = kMostWorkers;
  g_streams.queued = CreateSemaphoreA(nullptr, 0, kRingSize, nullptr);
  g_streams.running = CreateSemaphoreA(nullptr, 0, kMostWorkers, nullptr);
  if (!g_streams.queued || !g_streams.running) return;
  for (uint32_t k = 0; k < kRingSize; ++k) {
    g_streams.decoded[k] = CreateSemaphoreA(nullptr, 0, 1, nullptr);
    if (!g_streams.decoded[k]) return;
  }
  g_streams.ringMask = kRingSize - 1;
  for (; g_streams.workers < wanted; ++g_streams.workers) {
    DecodeModel* model = NewDecodeModel();
    if (!model) break;
    if (!CreateThread(nullptr, 0, DecodeAhead, model, 0, nullptr)) {
      LocalFree(model);
      break;
    }
  }
  if (g_streams.workers == 0) g_streams.ringMask = 0;
}

// Reads jobs until the ring is full or no data is left, handing each to the
// workers (or decoding it here without them). The workers start with the
// first chunk there is to decode.
void FillRing() {
  while (g_streams.submitted - g_streams.consumed <= g_streams.ringMask) {
    Job& job = g_streams.jobs[g_streams.submitted & g_streams.ringMask];
    if (!ReadDataPiece(&job.piece, job.input)) return;
    // Before the workers, the ring holds one job at most: this one, in the
    // slot where the fresh numbering puts it.
    if (job.piece.chunk && !g_streams.started) StartWorkers();
    ++g_streams.submitted;
    if (g_streams.workers == 0) {
      FlushOutput();
      Decode(job, nullptr);
    } else {
      ReleaseSemaphore(g_streams.queued, 1, nullptr);
    }
  }
}

// The oldest job not yet written or dropped, once decoded (there is one).
// It stays valid until the ring is filled again.
const Job* NextDecoded() {
  const uint32_t n = g_streams.consumed++ & g_streams.ringMask;
  if (g_streams.workers != 0) {
    // Until it is, the main thread decodes the jobs no worker took yet (the
    // oldest first: this one, when no worker has it).
    while (WaitForSingleObject(g_streams.decoded[n], 0) != WAIT_OBJECT_0) {
      // What the user is to see goes out before the main thread waits or
      // decodes.
      FlushOutput();
      if (WaitForSingleObject(g_streams.queued, 0) != WAIT_OBJECT_0) {
        WaitForSingleObject(g_streams.decoded[n], INFINITE);
        break;
      }
      DecodeQueued(nullptr);
    }
  }
  return &g_streams.jobs[n];
}

// Fills the ring, then takes its oldest job; null when none is left.
const Job* TakeJob() {
  FillRing();
  return g_streams.consumed != g_streams.submitted ? NextDecoded() : nullptr;
}

}  // namespace

void StartStreams() {
  // Jobs an earlier extraction left behind are waited for and dropped.
  while (g_streams.consumed != g_streams.submitted) NextDecoded();
  BeginDataReading();
}

uint32_t ProgressTotal(const FileRecord& file) {
  return file.packedSize == 0 ? 0 : (IsChunked(file) ? file.packedSize : file.originalSize);
}

ResultCode WriteFileData(HANDLE output, uint32_t index) {
  ReadDataFrom(index);
  for (;;) {
    const Job* job = TakeJob();
    if (job == nullptr || job->piece.file != index) return kResultArchiveBroken;
    const DataPiece& piece = job->piece;
    if (piece.failure != kResultOk) return piece.failure;
    if (job->broken) return kResultArchiveBroken;
    const uint8_t* bytes = piece.chunk ? job->output : job->input;
    const DWORD count = piece.chunk ? job->decoded : piece.size;
    if (count != 0) {
      DWORD written = 0;
      if (output && (!WriteFile(output, bytes, count, &written, nullptr) || written != count)) {
        return kResultSystemError;
      }
      ShowProgress(piece.progress, 0);
    }
    if (piece.last) return piece.check;
  }
}

void DropFileData(uint32_t index) {
  ReadDataFrom(index + 1);
  while (g_streams.consumed != g_streams.submitted &&
         g_streams.jobs[g_streams.consumed & g_streams.ringMask].piece.file == index) {
    NextDecoded();
  }
}

void SettleWorkers() {
  // A thread the system is still setting up when the process ends can take
  // the process down with it: each worker started is waited for until it
  // runs, a second at most each.
  while (g_streams.running != nullptr && g_streams.runningSeen < g_streams.workers) {
    if (WaitForSingleObject(g_streams.running, kWorkerStartWait) != WAIT_OBJECT_0) return;
    ++g_streams.runningSeen;
  }
}
