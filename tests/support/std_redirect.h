// SPDX-License-Identifier: BSD-2-Clause
// Hands the stub's standard input and output to pipes or to a
// pseudo-terminal for in-process tests, and puts the real ones back after.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "console/console.h"
#include "platform/platform.h"
#include "support/platform_hooks.h"

namespace qxtest {

class StdRedirect {
 public:
  // Pipe mode: `input` is what standard input delivers before it ends.
  explicit StdRedirect(const std::string& input) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    if (!input.empty()) {
      ssize_t n = write(in[1], input.data(), input.size());
      (void)n;
    }
    close(in[1]);
    inFd_ = in[0];
    outFd_ = out[1];
    readFd_ = out[0];
    fcntl(readFd_, F_SETFL, O_NONBLOCK);
    Install();
  }

  // Terminal mode: standard input and output are one pseudo-terminal; type
  // with Type() and read the screen with Output().
  struct Terminal {};
  explicit StdRedirect(Terminal) {
    int master, slave;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
    inFd_ = slave;
    outFd_ = slave;
    readFd_ = master;
    fcntl(readFd_, F_SETFL, O_NONBLOCK);
    Install();
  }

  ~StdRedirect() {
    FlushOutput();
    SetStdHandle(STD_INPUT_HANDLE, PlatformHandleFromFd(0));
    SetStdHandle(STD_OUTPUT_HANDLE, PlatformHandleFromFd(1));
    PlatformResetInput();
    ResetConsoleInput();
    if (inFd_ >= 0) close(inFd_);
    if (outFd_ >= 0 && outFd_ != inFd_) close(outFd_);
    if (readFd_ >= 0) close(readFd_);
  }

  StdRedirect(const StdRedirect&) = delete;
  StdRedirect& operator=(const StdRedirect&) = delete;

  void Type(const std::string& keys) {
    ssize_t n = write(readFd_, keys.data(), keys.size());
    (void)n;
  }

  // Everything written to standard output so far.
  std::string Output() {
    FlushOutput();
    char buffer[4096];
    for (;;) {
      ssize_t n = read(readFd_, buffer, sizeof buffer);
      if (n <= 0) break;
      output_.append(buffer, static_cast<size_t>(n));
    }
    return output_;
  }

 private:
  void Install() {
    PlatformResetInput();
    ResetConsoleInput();
    SetStdHandle(STD_INPUT_HANDLE, PlatformHandleFromFd(inFd_));
    SetStdHandle(STD_OUTPUT_HANDLE, PlatformHandleFromFd(outFd_));
  }

  int inFd_ = -1;
  int outFd_ = -1;
  int readFd_ = -1;
  std::string output_;
};

}  // namespace qxtest
