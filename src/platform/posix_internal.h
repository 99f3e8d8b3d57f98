// SPDX-License-Identifier: BSD-2-Clause
// What the files of the POSIX layer share: handles and descriptors, the last
// error, the standard handles, and the points where a test build of the
// layer (QX_PLATFORM_HOOKS, tests only) looks over its shoulder.
//
// Handles are file descriptors (handle = descriptor + 1, so that a null
// handle is no descriptor and INVALID_HANDLE_VALUE stays -1). Error codes are
// errno values and the system texts those of strerror.
#pragma once

#include <errno.h>
#include <stdint.h>
#include <sys/stat.h>
#include <time.h>

#include "platform/platform.h"

namespace posix {

extern DWORD lastError;

inline void SetErrorFromErrno() {
  lastError = static_cast<DWORD>(errno);
}

inline int HandleToFd(HANDLE handle) {
  return static_cast<int>(reinterpret_cast<intptr_t>(handle)) - 1;
}

inline HANDLE FdToHandle(int fd) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd) + 1);
}

inline bool ValidFd(int fd) {
  return fd >= 0;
}

// Standard input, output and error, as SetStdHandle left them.
extern HANDLE stdHandles[3];

// Reads standard input the way a Windows console delivers it (console).
bool ReadStandardInput(int fd, char* out, DWORD size, DWORD* got);

// Puts the terminal's own mode back when the layer changed it (console).
void RestoreTerminal();

// File times: the 64-bit Windows count of 100 ns intervals since 1601 (time).
FILETIME ToFileTime(const struct timespec& t);
struct timespec ToTimespec(const FILETIME& f);

#ifdef QX_PLATFORM_HOOKS
// Defined by the tests' hook library: a call that creates, changes or
// removes `name` (aborts when confined writes would leave their folder), an
// allocation of `bytes` (false: fail it), and forgetting held input.
void HookWrite(const char* call, const char* name);
bool HookAllocation(SIZE_T bytes);
void ForgetHeldInput();
#define QX_HOOK_WRITE(call, name) ::posix::HookWrite(call, name)
#else
#define QX_HOOK_WRITE(call, name) ((void)0)
#endif

}  // namespace posix
