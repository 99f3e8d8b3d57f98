// SPDX-License-Identifier: BSD-2-Clause
// The stub's entry point.
#include "platform/platform.h"
#include "run/run.h"

#ifdef _WIN32
// The Windows stub links no C runtime: the loader enters here directly.
extern "C" void QxStart(void) {
  RunStub();
}
#else
int main(int count, char** list) {
  KeepGivenArguments(count, list);
  RunStub();
}
#endif
