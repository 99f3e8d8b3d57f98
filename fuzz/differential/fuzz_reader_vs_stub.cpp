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
#include "stub/stub_run.h"
#include "support/locale.h"
#include "support/platform_hooks.h"
#include "support/reader_verdict.h"

namespace {

// (A file the stub may write is capped; past the cap it reports 100, which
// is not compared.)
const qxfuzz::StubScratch* g_scratch = nullptr;
bool g_verbose = false;

using qxfuzz::FailRun;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (InitCodec() != 0) abort();
  g_verbose = getenv("QX_FUZZ_VERBOSE") != nullptr;
  qxtest::UseDefaultLocale();
  g_scratch = &qxfuzz::OpenStubScratch("diff", "differential fuzzer");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qxfuzz::FuzzInput input;
  if (!qxfuzz::ParseFuzzInput(data, size, &input)) return -1;
  const std::vector<uint8_t> file = qxfuzz::SelfExtractingFile(input);

  const std::string& out = g_scratch->out;
  qxfuzz::WriteArchiveFile(file);
  if (mkdir(out.c_str(), 0755) != 0) FailRun("mkdir", out);
  if (chdir(out.c_str()) != 0) FailRun("chdir", out);
  PlatformConfineWrites(out.c_str());
  const ResultCode code = qxfuzz::RunStub(input.script);
  PlatformConfineWrites(nullptr);
  if (chdir(g_scratch->home.c_str()) != 0) FailRun("chdir", g_scratch->home);
  qxfuzz::RemoveTree(out);

  if (code != kResultOk && code != kResultArchiveBroken) return 0;
  const qxtest::ReaderVerdict verdict = qxtest::ReadLikeTheStub(file, input.script);
  // Where the trailer points at no archive, the reader reads a file that
  // begins with an archive header as an archive without a stub; the stub
  // only looks where the trailer points.
  if (verdict.kind == qxtest::ReaderVerdict::kLocked || verdict.onItsOwn) return 0;
  const bool readerAccepts = verdict.kind == qxtest::ReaderVerdict::kAccepted;
  if (code == kResultArchiveBroken && readerAccepts) {
    FailRun("the stub refuses the file as broken (3), the tools' reader accepts it");
  }
  if (g_verbose) {
    fprintf(stderr, "stub %d, reader %s\n", code, readerAccepts ? "accepts" : verdict.why.c_str());
  }
  return 0;
}
