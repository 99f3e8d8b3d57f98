// SPDX-License-Identifier: BSD-2-Clause
// Test hooks of the POSIX platform layer. Tests link the layer built with
// QX_PLATFORM_HOOKS and these functions; the shipped stub has neither.
#pragma once

#ifndef _WIN32

#include <stdint.h>

#include "platform/platform.h"

// Lets `count` further LocalAlloc calls succeed, then makes every later one
// return null (as when memory is short). -1 turns the failures off.
void PlatformFailAllocationsAfter(int count);

// Forgets what the layer remembers of standard input (bytes held back from a
// read and the previous byte of the line-end translation), so that a test can
// hand the stub a fresh input with SetStdHandle.
void PlatformResetInput();

// The handle that stands for an open file descriptor.
HANDLE PlatformHandleFromFd(int fd);

// Confines every call that creates, changes or removes a file or folder by
// name (CreateFileA for writing or creating, CreateDirectoryA, DeleteFileA,
// SetFileAttributesA) to the folder `root` and what lies below it: a call
// that would reach anything else, through "..", an absolute path or a
// symbolic link, prints the path to standard error and aborts the process
// before it touches anything. Null lifts the confinement.
void PlatformConfineWrites(const char* root);

// The largest single LocalAlloc request, and the sum of all of them, since
// the last reset.
SIZE_T PlatformLargestAllocation();
uint64_t PlatformTotalAllocation();
void PlatformResetLargestAllocation();

#endif
