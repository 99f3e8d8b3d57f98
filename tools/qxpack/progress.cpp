// SPDX-License-Identifier: BSD-2-Clause
#include "progress.h"

#include <stdio.h>

#include <algorithm>

#include "host/host.h"

namespace qxpack {

bool StderrIsTerminal() {
  return host::StderrIsTerminal();
}

std::string Counted(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string HumanSize(uint64_t bytes) {
  // Below 1000 bytes the count is exact. Above that, the value is divided by 1000 until it is
  // under 1000 or reaches TB: 1500 gives "1.5 KB", 2500000 gives "2.5 MB", and beyond TB the
  // number just grows.
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  const char* const units[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1000.0;
  int unit = 0;
  while (value >= 1000.0 && unit < 3) {
    value /= 1000.0;
    ++unit;
  }
  char text[32];
  snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

Progress::Progress(std::string label, uint64_t total, bool enabled)
    : label_(std::move(label)),
      total_(total),
      enabled_(enabled && StderrIsTerminal()),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

Progress::~Progress() {
  Clear();
}

void Progress::Update(uint64_t done) {
  // done_ is kept even when the line is disabled, so Add goes on counting.
  done_ = done;
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - start_ < std::chrono::milliseconds(500)) return;
  if (shown_ && now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  // done is capped at the total, so 250 of 1000 gives 25; a zero total shows as 100.
  const unsigned percent =
      total_ == 0 ? 100 : static_cast<unsigned>(std::min<uint64_t>(done, total_) * 100 / total_);
  // \r goes back to the line's start, and \033[K erases whatever an earlier, longer line left
  // behind.
  fprintf(stderr, "\rqxpack: %s %3u%% (%s of %s)\033[K", label_.c_str(), percent,
          HumanSize(done).c_str(), HumanSize(total_).c_str());
  fflush(stderr);
  shown_ = true;
}

void Progress::Clear() {
  if (!shown_) return;
  fputs("\r\033[K", stderr);
  fflush(stderr);
  shown_ = false;
}

}  // namespace qxpack
