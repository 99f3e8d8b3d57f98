// SPDX-License-Identifier: BSD-2-Clause
#include "failure.h"

#include <stdio.h>

#include "host/host.h"

namespace qxpack {

// Throws instead of exiting, so destructors of the caller's objects run on the way out, and the
// entry turns the Failure into the message and exit code.
void Fail(int code, const std::string& message) {
  throw Failure(code, message);
}

void FailSystem(const std::string& what, const std::string& path) {
  // Gives "what path: reason". The host reason is read here, before any other host call can
  // replace it.
  Fail(kExitSystemError, what + " " + path + ": " + host::ErrorText());
}

namespace {
// Set only by SilenceWarnings and never cleared. Read by Warn and Note.
bool g_silent = false;
}  // namespace

void SilenceWarnings() {
  g_silent = true;
}

void Warn(const std::string& message) {
  if (!g_silent) fprintf(stderr, "qxpack: warning: %s\n", message.c_str());
}

void Note(const std::string& message) {
  if (!g_silent) fprintf(stderr, "qxpack: note: %s\n", message.c_str());
}

}  // namespace qxpack
