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
void Decode(Job& job, DecodeModel* model) {
  job.decoded = 0;
  job.broken = false;
  if (!job.piece.chunk) return;
  job.broken = DecodePiece(model, job.piece, job.input, job.output, &job.decoded) != 0;
}

// Decodes the oldest job no thread has taken yet, once its count was taken
// from g_queued. Taking the number orders this thread after every thread
// that took an earlier one, and through it after the job's release.
void DecodeQueued(DecodeModel* model) {
  const uint32_t n = __atomic_fetch_add(&g_taken, 1, __ATOMIC_ACQ_REL) & g_ringMask;
  Decode(g_jobs[n], model);
  ReleaseSemaphore(g_decoded[n], 1, nullptr);
}

HANDLE g_running;                         // released once by each worker when it runs
uint32_t g_runningSeen;                   // workers known to run (main thread)
constexpr DWORD kWorkerStartWait = 1000;  // milliseconds

// A worker: says that it runs, then decodes job after job with its own
// model, for as long as the process lives.
DWORD WINAPI DecodeAhead(LPVOID model) {
  ReleaseSemaphore(g_running, 1, nullptr);
  for (;;) {
    WaitForSingleObject(g_queued, INFINITE);
    DecodeQueued(static_cast<DecodeModel*>(model));
  }
}

// Starts the workers, once, with the ring empty. Until then the main thread
// decoded alone, one job at a time; the ring's numbering starts afresh.
void StartWorkers() {
  g_started = true;
  g_submitted = g_consumed = g_taken = 0;
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  // The main thread decodes too while it waits: one worker fewer than
  // processors.
  uint32_t wanted = system.dwNumberOfProcessors - 1;
  if (wanted == 0) return;
  if (wanted > kMostWorkers) wanted = kMostWorkers;
  g_queued = CreateSemaphoreA(nullptr, 0, kRingSize, nullptr);
  g_running = CreateSemaphoreA(nullptr, 0, kMostWorkers, nullptr);
  if (!g_queued || !g_running) return;
  for (uint32_t k = 0; k < kRingSize; ++k) {
    g_decoded[k] = CreateSemaphoreA(nullptr, 0, 1, nullptr);
    if (!g_decoded[k]) return;
  }
  g_ringMask = kRingSize - 1;
  for (; g_workers < wanted; ++g_workers) {
    DecodeModel* model = NewDecodeModel();
    if (!model) break;
    if (!CreateThread(nullptr, 0, DecodeAhead, model, 0, nullptr)) {
      LocalFree(model);
      break;
    }
  }
  if (g_workers == 0) g_ringMask = 0;
}

// Reads jobs until the ring is full or no data is left, handing each to the
// workers (or decoding it here without them). The workers start with the
// first chunk there is to decode.
void FillRing() {
  while (g_submitted - g_consumed <= g_ringMask) {
    Job& job = g_jobs[g_submitted & g_ringMask];
    if (!ReadDataPiece(&job.piece, job.input)) return;
    // Before the workers, the ring holds one job at most: this one, in the
    // slot where the fresh numbering puts it.
    if (job.piece.chunk && !g_started) StartWorkers();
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

}  // namespace

void StartStreams() {
  // Jobs an earlier extraction left behind are waited for and dropped.
  while (g_consumed != g_submitted) NextDecoded();
  BeginDataReading();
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
      if (!WriteFile(output, bytes, count, &written, nullptr) || written != count) {
        return kResultSystemError;
      }
      ShowProgress(piece.progress, 0);
    }
    if (piece.last) return piece.check;
  }
}

void DropFileData(uint32_t index) {
  ReadDataFrom(index + 1);
  while (g_consumed != g_submitted && g_jobs[g_consumed & g_ringMask].piece.file == index) {
    NextDecoded();
  }
}

void SettleWorkers() {
  // A thread the system is still setting up when the process ends can take
  // the process down with it: each worker started is waited for until it
  // runs, a second at most each.
  while (g_running != nullptr && g_runningSeen < g_workers) {
    if (WaitForSingleObject(g_running, kWorkerStartWait) != WAIT_OBJECT_0) return;
    ++g_runningSeen;
  }
}
