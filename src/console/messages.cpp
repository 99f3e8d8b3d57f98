// SPDX-License-Identifier: BSD-2-Clause
#include "console/messages.h"

char MessageBuffer[kMessageBufferSize];

int LoadMessage(UINT id, char* destination, int size) {
  // With no room at all, not even the terminating zero is written.
  if (size <= 0) return 0;
  destination[0] = 0;
  int n = LoadStringA(OwnModule(), id, destination, size);
  // A missing entry still leaves an empty, terminated string.
  if (n <= 0) {
    destination[0] = 0;
    return 0;
  }
  return n;
}
