// SPDX-License-Identifier: BSD-2-Clause
// The fixture of end-to-end tests that run the stub under test in the
// folder "out" of the test's own folder, made empty for each test.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "support/process.h"
#include "support/stub_under_test.h"
#include "toolkit/writer.h"

namespace qxtest {

class OutFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!stub_.available()) GTEST_SKIP() << "QX_STUB not set";
    out_ = stub_.folder() + "/out";
    ASSERT_EQ(mkdir(out_.c_str(), 0755), 0);
  }

  // Empties the output folder again.
  void Fresh() {
    std::filesystem::remove_all(out_);
    ASSERT_TRUE(std::filesystem::create_directory(out_));
  }

  // Writes the self-extracting file of `image` and runs it in the output
  // folder.
  ProcessResult Extract(const ArchiveImage& image, const ProcessOptions& options = {}) {
    file_ = stub_.WriteSelfExtractor("setup", image.bytes);
    return stub_.Run("../" + file_, options, "out");
  }

  StubUnderTest stub_;
  std::string out_;
  std::string file_;  // the self-extracting file's name in the test folder
};

// Signals a run once something happens in a folder: made before the run,
// it watches `folder` for the inotify `events`; given to the run as its
// ProcessOptions::onStart, it sends `signal` to the started process when
// `when` holds for one of them. Stop() after the run ends the watch.
class SignalOnFolderEvent {
 public:
  SignalOnFolderEvent(const std::string& folder, uint32_t events, int signal,
                      std::function<bool(const struct inotify_event&)> when)
      : signal_(signal), when_(std::move(when)) {
    watch_ = inotify_init1(IN_CLOEXEC);
    if (watch_ >= 0 && inotify_add_watch(watch_, folder.c_str(), events) < 0) {
      close(watch_);
      watch_ = -1;
    }
  }
  ~SignalOnFolderEvent() {
    Stop();
    if (watch_ >= 0) close(watch_);
  }
  SignalOnFolderEvent(const SignalOnFolderEvent&) = delete;
  SignalOnFolderEvent& operator=(const SignalOnFolderEvent&) = delete;

  bool watching() const { return watch_ >= 0; }
  bool sent() const { return sent_; }

  std::function<void(pid_t)> OnStart() {
    return [this](pid_t pid) { thread_ = std::thread([this, pid] { Watch(pid); }); };
  }

  void Stop() {
    finished_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Watch(pid_t pid) {
    alignas(struct inotify_event) char buffer[4096];
    while (!finished_) {
      struct pollfd p = {watch_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = read(watch_, buffer, sizeof buffer);
      if (n <= 0) return;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const struct inotify_event*>(buffer + at);
        if (when_(*e)) {
          sent_ = kill(pid, signal_) == 0;
          return;
        }
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
      }
    }
  }

  int watch_ = -1;
  int signal_;
  std::function<bool(const struct inotify_event&)> when_;
  std::thread thread_;
  std::atomic<bool> sent_ = false, finished_ = false;
};

}  // namespace qxtest
