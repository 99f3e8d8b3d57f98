// SPDX-License-Identifier: BSD-2-Clause
// The tools' reader is never more lenient than the stub, nor stricter
// without saying why: every hostile archive of the shared table goes to the
// stub's loader and extraction (in process, in a fresh folder) and to the
// tools' reader (names, tables, every file's data), and the two must agree
// on whether the archive is broken.
#include <stdint.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/catalogue.h"
#include "archive/header.h"
#include "extract/extract.h"
#include "platform/platform.h"
#include "support/hostile_archives.h"
#include "support/reader_verdict.h"
#include "support/std_redirect.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using qxtest::HostileArchive;
using qxtest::ReaderVerdict;

// The stub after its start over `file`, extracting into an empty folder.
ResultCode RunStub(const std::vector<uint8_t>& file, const std::string& input) {
  TempDir dir;
  const std::string path = dir.Write("self.exe", file);
  fs::create_directory(dir.path() / "out");
  const fs::path home = fs::current_path();
  fs::current_path(dir.path() / "out");
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(handle, INVALID_HANDLE_VALUE);
  BeginReadAhead(handle);
  ResultCode code;
  {
    qxtest::StdRedirect console{input};
    code = LoadCatalogue();
    if (code == kResultOk) code = ExtractAll();
  }
  FreeCatalogue();
  CloseArchiveFile();
  fs::current_path(home);
  return code;
}

TEST(ReaderAndStub, AgreeOnEveryHostileArchive) {
  const std::vector<uint8_t> stub = {'S', 'T', 'U', 'B'};
  for (const HostileArchive& row : qxtest::AllHostileArchives()) {
    SCOPED_TRACE(row.what);
    ArchiveImage image;
    const std::vector<uint8_t> file = qxtest::HostileFile(row, stub, &image);
    const ResultCode code = RunStub(file, row.input);
    const ReaderVerdict verdict = qxtest::ReadLikeTheStub(file, row.input);
    EXPECT_EQ(code, row.exitCode);
    ASSERT_NE(verdict.kind, ReaderVerdict::kLocked) << verdict.why;
    if (code == kResultSystemError) {
      // A limit of the stub's own (its 512-byte output path), not of the
      // archive: qxpack extract writes such paths.
      continue;
    }
    if (code == kResultOk) {
      EXPECT_EQ(verdict.kind, ReaderVerdict::kAccepted) << "the reader refuses: " << verdict.why;
    } else {
      EXPECT_EQ(verdict.kind, ReaderVerdict::kBroken)
          << "the stub refuses with " << code << ", the reader accepts";
    }
  }
}

}  // namespace
