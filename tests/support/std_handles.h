// Standard input and output of the stub's platform layer, redirected for the
// length of a test. POSIX only: there a handle is a file descriptor + 1.
#pragma once

#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/testing.h"

inline HANDLE HandleFromFd(int fd) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd) + 1);
}
inline int FdFromHandle(HANDLE handle) {
  return static_cast<int>(reinterpret_cast<intptr_t>(handle)) - 1;
}

// Makes `text` the whole of standard input: a pipe that ends after it. The
// platform layer forgets what it held back of earlier input; the console
// readers keep their own buffer, so tests of them also call
// ResetConsoleInput() (run/console.h).
class ScopedStdin {
 public:
  explicit ScopedStdin(std::string_view text) : saved_(GetStdHandle(STD_INPUT_HANDLE)) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    // The whole text goes in before anyone reads: it must fit the pipe.
    if (text.size() > 65536) throw std::length_error("standard input text exceeds a pipe");
    if (!text.empty() &&
        write(fds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("write to pipe failed");
    }
    close(fds[1]);
    fd_ = fds[0];
    SetStdHandle(STD_INPUT_HANDLE, HandleFromFd(fd_));
    PlatformResetInput();
  }
  ~ScopedStdin() {
    SetStdHandle(STD_INPUT_HANDLE, saved_);
    PlatformResetInput();
    close(fd_);
  }
  ScopedStdin(const ScopedStdin&) = delete;
  ScopedStdin& operator=(const ScopedStdin&) = delete;

 private:
  HANDLE saved_;
  int fd_ = -1;
};

// Sends standard output to an unnamed temporary file; Text() gives all that
// was written so far.
class ScopedStdout {
 public:
  ScopedStdout() : saved_(GetStdHandle(STD_OUTPUT_HANDLE)) {
    std::string name = (std::filesystem::temp_directory_path() / "qx-out-XXXXXX").string();
    fd_ = mkstemp(name.data());
    if (fd_ < 0) throw std::runtime_error("mkstemp failed");
    unlink(name.c_str());
    SetStdHandle(STD_OUTPUT_HANDLE, HandleFromFd(fd_));
  }
  ~ScopedStdout() {
    SetStdHandle(STD_OUTPUT_HANDLE, saved_);
    close(fd_);
  }
  ScopedStdout(const ScopedStdout&) = delete;
  ScopedStdout& operator=(const ScopedStdout&) = delete;

  std::string Text() const {
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
      ssize_t n = pread(fd_, buffer, sizeof buffer, at);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
      at += n;
    }
    return text;
  }

 private:
  HANDLE saved_;
  int fd_ = -1;
};
