// SPDX-License-Identifier: BSD-2-Clause
// The hooks that the test build of the POSIX layer calls, and the functions
// through which tests set them.
#include "support/platform_hooks.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix_internal.h"

namespace {

int g_allocationsLeft = -1;
SIZE_T g_largestAllocation = 0;
uint64_t g_totalAllocation = 0;
char g_confineRoot[PATH_MAX];  // resolved; empty: no confinement

}  // namespace

namespace posix {

bool HookAllocation(SIZE_T bytes) {
  if (g_allocationsLeft == 0) return false;
  if (g_allocationsLeft > 0) --g_allocationsLeft;
  if (bytes > g_largestAllocation) g_largestAllocation = bytes;
  g_totalAllocation += bytes;
  return true;
}

// Aborts when `name` would reach anything but what lies below the confined
// root. The last component must be a real name, the folder holding it must
// resolve below the root (or be the root), and the target must not be a
// symbolic link. A folder that cannot be resolved does not exist: the call
// fails by itself.
void HookWrite(const char* call, const char* name) {
  if (!g_confineRoot[0]) return;
  char path[2 * PATH_MAX];
  if (name[0] == '/') {
    snprintf(path, sizeof path, "%s", name);
  } else {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) cwd[0] = 0;
    snprintf(path, sizeof path, "%s/%s", cwd, name);
  }
  size_t length = strlen(path);
  while (length > 1 && path[length - 1] == '/') path[--length] = 0;
  char* slash = strrchr(path, '/');
  const char* last = slash + 1;
  bool inside = strcmp(last, "") != 0 && strcmp(last, ".") != 0 && strcmp(last, "..") != 0;
  if (inside) {
    *slash = 0;
    char resolved[PATH_MAX];
    if (!realpath(path[0] ? path : "/", resolved)) return;
    *slash = '/';
    size_t rootLength = strlen(g_confineRoot);
    inside = strncmp(resolved, g_confineRoot, rootLength) == 0 &&
             (resolved[rootLength] == 0 || resolved[rootLength] == '/');
    struct stat st;
    if (inside && lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) inside = false;
  }
  if (!inside) {
    fprintf(stderr, "%s reaches outside %s: \"%s\"\n", call, g_confineRoot, name);
    abort();
  }
}

}  // namespace posix

void PlatformFailAllocationsAfter(int count) {
  g_allocationsLeft = count;
}

void PlatformResetInput() {
  posix::ForgetHeldInput();
}

HANDLE PlatformHandleFromFd(int fd) {
  return posix::FdToHandle(fd);
}

void PlatformConfineWrites(const char* root) {
  g_confineRoot[0] = 0;
  if (root && !realpath(root, g_confineRoot)) abort();
}

SIZE_T PlatformLargestAllocation() {
  return g_largestAllocation;
}

uint64_t PlatformTotalAllocation() {
  return g_totalAllocation;
}

void PlatformResetLargestAllocation() {
  g_largestAllocation = 0;
  g_totalAllocation = 0;
}
