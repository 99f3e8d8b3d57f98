// SPDX-License-Identifier: BSD-2-Clause
// Threads of the POSIX layer: threads, counting semaphores and the processor
// count.
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "platform/posix_internal.h"

using namespace posix;

namespace {

// Start record handed to the new thread; it lives on the heap because CreateThread returns before
// the thread has read it.
struct ThreadStart {
  LPTHREAD_START_ROUTINE routine;
  LPVOID parameter;
};

// Copies the record and frees it first, so once pthread_create succeeds the block belongs to the
// new thread; the routine's return value is discarded.
void* RunThread(void* argument) {
  ThreadStart start = *static_cast<ThreadStart*>(argument);
  free(argument);
  start.routine(start.parameter);
  return nullptr;
}

}  // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE routine,
                    LPVOID parameter, DWORD, LPDWORD) {
  auto* start = static_cast<ThreadStart*>(malloc(sizeof(ThreadStart)));
  if (!start) {
    lastError = ENOMEM;
    return nullptr;
  }
  *start = ThreadStart{routine, parameter};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  // A stack size of 0 keeps the default size; a smaller nonzero size is raised to
  // PTHREAD_STACK_MIN.
  if (stackSize != 0) {
    const SIZE_T least = PTHREAD_STACK_MIN;
    pthread_attr_setstacksize(&attributes, stackSize < least ? least : stackSize);
  }
  // The new thread inherits the blocked signals.
  sigset_t all, previous;
  sigfillset(&all);
  // Only the new thread keeps the full mask: the caller's own mask is put back right after
  // creation, whether or not creation succeeded.
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pthread_t thread;
  const int error = pthread_create(&thread, &attributes, RunThread, start);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  pthread_attr_destroy(&attributes);
  // pthread_create returns its error instead of setting errno; the thread never ran, so the start
  // block is still freed here.
  if (error != 0) {
    free(start);
    lastError = static_cast<DWORD>(error);
    return nullptr;
  }
  // Nothing waits for a thread here: any non-null handle does.
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(thread) | 1);
}

// The handle is the sem_t pointer itself, not a descriptor handle; the maximum count and name are
// not used, and a failing sem_init also reports ENOMEM.
HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initial, LONG, LPCSTR) {
  auto* semaphore = static_cast<sem_t*>(malloc(sizeof(sem_t)));
  if (!semaphore || sem_init(semaphore, 0, static_cast<unsigned>(initial)) != 0) {
    free(semaphore);
    lastError = ENOMEM;
    return nullptr;
  }
  return semaphore;
}

// Posts once per count, so a count of 0 or less succeeds without posting; a failure partway keeps
// the earlier posts.
BOOL ReleaseSemaphore(HANDLE semaphore, LONG count, PLONG) {
  for (LONG i = 0; i < count; ++i) {
    if (sem_post(static_cast<sem_t*>(semaphore)) != 0) {
      SetErrorFromErrno();
      return FALSE;
    }
  }
  return TRUE;
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == INFINITE) {
    for (;;) pause();
  }
  // Example: 1500 ms becomes 1 s and 500000000 ns; after a signal, nanosleep continues with the
  // time left.
  struct timespec left = {static_cast<time_t>(milliseconds / 1000),
                          static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  sem_t* semaphore = static_cast<sem_t*>(object);
  // A bounded wait ends at a moment of the real-time clock.
  struct timespec deadline = {};
  const bool bounded = milliseconds != 0 && milliseconds != INFINITE;
  if (bounded) {
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    // Carry example: tv_nsec 800000000 plus 300 ms gives 1100000000, which becomes one more second
    // and 100000000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
  }
  while ((milliseconds == 0 ? sem_trywait(semaphore)
          : bounded         ? sem_timedwait(semaphore, &deadline)
                            : sem_wait(semaphore)) != 0) {
    // EAGAIN comes from sem_trywait and ETIMEDOUT from sem_timedwait; EINTR retries with the same
    // deadline, so an interrupted wait does not last longer.
    if (errno == EAGAIN || errno == ETIMEDOUT) return WAIT_TIMEOUT;
    if (errno != EINTR) {
      SetErrorFromErrno();
      return WAIT_FAILED;
    }
  }
  return WAIT_OBJECT_0;
}

void GetSystemInfo(LPSYSTEM_INFO information) {
  cpu_set_t set;
  int count = 1;
  // Counts the processors this process may run on, falling back to 1 when the call fails or yields
  // 0.
  if (sched_getaffinity(0, sizeof set, &set) == 0) count = CPU_COUNT(&set);
  information->dwNumberOfProcessors = static_cast<DWORD>(count > 0 ? count : 1);
}
