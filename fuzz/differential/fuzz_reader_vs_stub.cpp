// SPDX-License-Identifier: BSD-2-Clause
// The stub and the tools' reader over the same self-extracting file (inputs
// laid out as in stub/fuzz_input.h, so the stub fuzzer's corpus seeds this
// one). The stub loads and extracts into a fresh folder with the input's
// console script; the reader reads the names, the tables and every file's
// data, trying the script's lines as the key and the password.
//
// Fails when the stub refuses the file as broken (3) and the reader accepts
// it: the reader is never more lenient than the stub. Where the reader
// refuses what the stub accepts, the reader holds a rule of its own (a name
// with a separator, a folder reached twice, a header length shorter than
// the header, chunks that decode to another size than the file's): shown
// with QX_FUZZ_VERBOSE=1, not a failure. Runs where the stub stops at the
// key, the password or a system limit (1, 4, 6, 100) are not compared, nor
// files whose trailer points at no archive (the reader then reads a file
// that begins with an archive header as an archive without a stub).
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archive/catalogue.h"
#include "archive/framing.h"
#include "archive/header.h"
#include "console/console.h"
#include "extract/extract.h"
#include "platform/platform.h"
#include "stub/fuzz_input.h"
#include "support/locale.h"
#include "support/platform_hooks.h"
#include "support/reader_verdict.h"

namespace {

// The largest file the stub may write in one run; past it a write fails
// (the stub then reports 100, which is not compared).
constexpr rlim_t kMaxOutputFile = 64u << 20;

std::string g_home;  // the working folder the fuzzer was started in
std::string g_base;  // holds nothing but the output folder
std::string g_out;
int g_archiveFd = -1;
int g_nullFd = -1;
bool g_verbose = false;

int RemoveOne(const char* path, const struct stat*, int, struct FTW*) {
  return remove(path);
}

void RemoveBase() {
  if (!g_base.empty()) nftw(g_base.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
}

[[noreturn]] void Fail(const char* what, const std::string& detail = "") {
  fprintf(stderr, "differential fuzzer: %s %s\n", what, detail.c_str());
  RemoveBase();
  abort();
}

ResultCode RunStub(const std::vector<uint8_t>& file, const std::string& script) {
  if (ftruncate(g_archiveFd, 0) != 0) Fail("ftruncate");
  if (pwrite(g_archiveFd, file.data(), file.size(), 0) != static_cast<ssize_t>(file.size())) {
    Fail("pwrite");
  }
  int in[2];
  if (pipe(in) != 0) Fail("pipe");
  if (!script.empty() &&
      write(in[1], script.data(), script.size()) != static_cast<ssize_t>(script.size())) {
    Fail("script write");
  }
  close(in[1]);
  SetStdHandle(STD_INPUT_HANDLE, PlatformHandleFromFd(in[0]));
  SetStdHandle(STD_OUTPUT_HANDLE, PlatformHandleFromFd(g_nullFd));
  PlatformResetInput();
  ResetConsoleInput();
  lseek(g_archiveFd, 0, SEEK_SET);
  ResetArchiveState(PlatformHandleFromFd(g_archiveFd));
  ResultCode code = LoadCatalogue();
  if (code == kResultOk) code = ExtractAll();
  FreeCatalogue();
  close(in[0]);
  return code;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (InitCodec() != 0) abort();
  g_verbose = getenv("QX_FUZZ_VERBOSE") != nullptr;
  qxtest::UseDefaultLocale();
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) Fail("getcwd");
  g_home = cwd;
  const char* shm = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : nullptr;
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(shm ? shm : (tmp ? tmp : "/tmp")) + "/qx-diff-XXXXXX";
  if (!mkdtemp(pattern.data())) Fail("mkdtemp", pattern);
  g_base = pattern;
  g_out = g_base + "/out";
  atexit(RemoveBase);
  g_archiveFd = memfd_create("qx-archive", MFD_CLOEXEC);
  g_nullFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (g_archiveFd < 0 || g_nullFd < 0) Fail("memfd or /dev/null");
  struct rlimit limit = {kMaxOutputFile, kMaxOutputFile};
  setrlimit(RLIMIT_FSIZE, &limit);
  signal(SIGXFSZ, SIG_IGN);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qxfuzz::FuzzInput input;
  if (!qxfuzz::ParseFuzzInput(data, size, &input)) return -1;
  const std::vector<uint8_t> file = qxfuzz::SelfExtractingFile(input);

  if (mkdir(g_out.c_str(), 0755) != 0) Fail("mkdir", g_out);
  if (chdir(g_out.c_str()) != 0) Fail("chdir", g_out);
  PlatformConfineWrites(g_out.c_str());
  const ResultCode code = RunStub(file, input.script);
  PlatformConfineWrites(nullptr);
  if (chdir(g_home.c_str()) != 0) Fail("chdir", g_home);
  nftw(g_out.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);

  if (code != kResultOk && code != kResultArchiveBroken) return 0;
  const qxtest::ReaderVerdict verdict = qxtest::ReadLikeTheStub(file, input.script);
  // Where the trailer points at no archive, the reader reads a file that
  // begins with an archive header as an archive without a stub; the stub
  // only looks where the trailer points.
  if (verdict.kind == qxtest::ReaderVerdict::kLocked || verdict.onItsOwn) return 0;
  const bool readerAccepts = verdict.kind == qxtest::ReaderVerdict::kAccepted;
  if (code == kResultArchiveBroken && readerAccepts) {
    Fail("the stub refuses the file as broken (3), the tools' reader accepts it");
  }
  if (g_verbose) {
    fprintf(stderr, "stub %d, reader %s\n", code, readerAccepts ? "accepts" : verdict.why.c_str());
  }
  return 0;
}
