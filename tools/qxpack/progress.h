// SPDX-License-Identifier: BSD-2-Clause
// What the commands show of their work: counts and sizes as text, and a
// progress line on the terminal.
#pragma once

#include <stdint.h>

#include <chrono>
#include <string>

namespace qxpack {

bool StderrIsTerminal();

// "1 file", "3 files".
std::string Counted(uint64_t n, const char* one, const char* many);

// "12 bytes", "1.5 KB", "20.3 MB" (powers of 1000).
std::string HumanSize(uint64_t bytes);

// A line on standard error that shows how much of a long piece of work is
// done: only on a terminal, only once the work has taken half a second, and
// redrawn at most ten times a second. Cleared when it goes.
class Progress {
 public:
  Progress(std::string label, uint64_t total, bool enabled);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void Update(uint64_t done);
  void Add(uint64_t bytes) { Update(done_ + bytes); }
  // Clears the line before other output; the next Update draws it again.
  void Clear();

 private:
  std::string label_;
  uint64_t total_;
  uint64_t done_ = 0;
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace qxpack
