// SPDX-License-Identifier: BSD-2-Clause
// How a qxpack command ends: its exit codes, the failure that ends it with
// a message, and the warnings and notes it prints on the way.
#pragma once

#include <stdexcept>
#include <string>

#include "format/result.h"

namespace qxpack {

// Exit codes: the stub's result codes, and two of qxpack's own.
enum ExitCode : int {
  kExitOk = kResultOk,
  kExitPasswordWrong = kResultPasswordWrong,
  kExitUsage = 2,                      // the command line is wrong
  kExitBroken = kResultArchiveBroken,  // the archive is broken (list, test, extract)
  kExitKeyWrong = kResultKeyWrong,     // the key is wrong or was not given
  kExitRefused = 5,  // input the format cannot hold, or an output path not written through
  kExitSystemError = kResultSystemError  // reading or writing a file failed
};

// Ends the command: the entry prints "qxpack: <message>" and exits with
// `code`.
class Failure : public std::runtime_error {
 public:
  Failure(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

[[noreturn]] void Fail(int code, const std::string& message);
// A failed system call on `path`: the message ends with the system's reason
// (as the last call of the host layer left it).
[[noreturn]] void FailSystem(const std::string& what, const std::string& path);

void Warn(const std::string& message);  // "qxpack: warning: ..." on stderr
void Note(const std::string& message);  // "qxpack: note: ..." on stderr
// -q: from now on Warn and Note print nothing; errors still do.
void SilenceWarnings();

}  // namespace qxpack
