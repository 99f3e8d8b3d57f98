// SPDX-License-Identifier: BSD-2-Clause
#include "stub/stub_run.h"

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/catalogue.h"
#include "archive/framing.h"
#include "archive/header.h"
#include "console/console.h"
#include "extract/extract.h"
#include "platform/platform.h"
#include "support/platform_hooks.h"

namespace qxfuzz {
namespace {

// 64 MiB, used as both the soft and the hard RLIMIT_FSIZE.
constexpr rlim_t kMaxOutputFile = 64u << 20;

// Filled once by OpenStubScratch; WriteArchiveFile, RunStub and the removal on exit or failure all
// read it.
StubScratch g_scratch;
const char* g_who = "fuzzer";

// nftw callback: a nonzero result from remove stops the walk.
int RemoveOne(const char* path, const struct stat*, int, struct FTW*) {
  return remove(path);
}

void RemoveBase() {
  if (!g_scratch.base.empty()) RemoveTree(g_scratch.base);
}

}  // namespace

void RemoveTree(const std::string& path) {
  // FTW_DEPTH visits a folder's contents before the folder, so each folder is empty when it is
  // removed; at most 16 descriptors stay open.
  nftw(path.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
}

void FailRun(const char* what, const std::string& detail) {
  fprintf(stderr, "%s: %s %s\n", g_who, what, detail.c_str());
  // abort runs no atexit handlers, so the scratch folder is removed here first.
  RemoveBase();
  abort();
}

const StubScratch& OpenStubScratch(const char* tag, const char* who) {
  g_who = who;
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) FailRun("getcwd");
  g_scratch.home = cwd;
  // Prefers /dev/shm when it is writable, then TMPDIR, then /tmp.
  const char* shm = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : nullptr;
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(shm ? shm : (tmp ? tmp : "/tmp")) + "/qx-" + tag + "-XXXXXX";
  if (!mkdtemp(pattern.data())) FailRun("mkdtemp", pattern);
  g_scratch.base = pattern;
  g_scratch.out = g_scratch.base + "/out";
  // Registered only once base is set, so RemoveBase finds a path to remove.
  atexit(RemoveBase);
  g_scratch.archiveFd = memfd_create("qx-archive", MFD_CLOEXEC);
  g_scratch.nullFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (g_scratch.archiveFd < 0 || g_scratch.nullFd < 0) FailRun("memfd or /dev/null");
  struct rlimit limit = {kMaxOutputFile, kMaxOutputFile};
  setrlimit(RLIMIT_FSIZE, &limit);
  // With SIGXFSZ ignored, a write past the cap fails with an error instead of ending the process.
  signal(SIGXFSZ, SIG_IGN);
  return g_scratch;
}

void WriteArchiveFile(const std::vector<uint8_t>& bytes) {
  // Truncating first drops the tail left by a longer previous input.
  if (ftruncate(g_scratch.archiveFd, 0) != 0) FailRun("ftruncate");
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = pwrite(g_scratch.archiveFd, bytes.data() + done, bytes.size() - done,
                             static_cast<off_t>(done));
    // Short writes go on from `done`; a zero or failed write ends the run.
    if (n <= 0) FailRun("pwrite");
    done += static_cast<size_t>(n);
  }
  lseek(g_scratch.archiveFd, 0, SEEK_SET);
}

ResultCode RunStub(const std::string& script) {
  int in[2];
  // The whole script is written and the write end closed before the stub reads, so reading past
  // the script sees the end of input.
  if (pipe(in) != 0) FailRun("pipe");
  if (!script.empty() &&
      write(in[1], script.data(), script.size()) != static_cast<ssize_t>(script.size())) {
    FailRun("script write");
  }
  close(in[1]);
  SetStdHandle(STD_INPUT_HANDLE, PlatformHandleFromFd(in[0]));
  SetStdHandle(STD_OUTPUT_HANDLE, PlatformHandleFromFd(g_scratch.nullFd));
  // Both input layers are reset so nothing buffered from the previous run reaches this one.
  PlatformResetInput();
  ResetConsoleInput();
  lseek(g_scratch.archiveFd, 0, SEEK_SET);
  BeginReadAhead(PlatformHandleFromFd(g_scratch.archiveFd));

  ResultCode code = LoadCatalogue();
  // Extraction runs only on a loaded catalogue, but FreeCatalogue runs on every path, including a
  // failed load.
  if (code == kResultOk) code = ExtractAll();
  FreeCatalogue();
  close(in[0]);
  return code;
}

}  // namespace qxfuzz
