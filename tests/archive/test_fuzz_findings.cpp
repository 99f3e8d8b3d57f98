// SPDX-License-Identifier: BSD-2-Clause
// Replays every input the stub fuzzer found a fault with (fuzz/regressions/
// stub/, each named for what it shows and ending in the result code it must
// give now): the catalogue is loaded and extracted in a fresh folder as the
// fuzzer does, and the run must end with that code, create nothing beside
// its output folder and allocate no more than the file's bytes can fill.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../fuzz/stub/fuzz_input.h"
#include "archive/catalogue.h"
#include "archive/framing.h"
#include "archive/header.h"
#include "extract/extract.h"
#include "platform/platform.h"
#include "support/platform_hooks.h"
#include "support/std_redirect.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> Findings() {
  const char* source = getenv("QX_SOURCE_DIR");
  std::vector<fs::path> found;
  if (!source) return found;
  const fs::path dir = fs::path(source) / "fuzz" / "regressions" / "stub";
  if (!fs::exists(dir)) return found;
  for (const auto& e : fs::directory_iterator(dir)) found.push_back(e.path());
  std::sort(found.begin(), found.end());
  return found;
}

// The stub after its start, in the current folder, as the fuzzer runs it.
ResultCode Replay(const TempDir& dir, const qxfuzz::FuzzInput& input) {
  const std::vector<uint8_t> bytes = qxfuzz::SelfExtractingFile(input);
  const std::string path = dir.Write("self.exe", bytes);
  ResultCode code = kResultOk;
  const int runs = (input.control & qxfuzz::kRunTwice) ? 2 : 1;
  for (int run = 0; run < runs; ++run) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    BeginReadAhead(file);
    qxtest::StdRedirect console{input.script};
    code = LoadCatalogue();
    if (code == kResultOk) code = ExtractAll();
    FreeCatalogue();
    CloseArchiveFile();
  }
  return code;
}

TEST(FuzzFindings, EachEndsWithItsCodeInsideItsFolder) {
  const char* source = getenv("QX_SOURCE_DIR");
  if (!source) GTEST_SKIP() << "QX_SOURCE_DIR not set";
  const std::vector<fs::path> findings = Findings();
  ASSERT_FALSE(findings.empty());
  const fs::path home = fs::current_path();
  for (const fs::path& finding : findings) {
    SCOPED_TRACE(finding.filename().string());
    std::ifstream in(finding, std::ios::binary);
    const std::vector<uint8_t> data(std::istreambuf_iterator<char>(in), {});
    qxfuzz::FuzzInput input;
    ASSERT_TRUE(qxfuzz::ParseFuzzInput(data.data(), data.size(), &input));
    const int expected = std::stoi(finding.extension().string().substr(1));

    TempDir dir;
    fs::create_directory(dir.path() / "out");
    fs::current_path(dir.path() / "out");
    PlatformResetLargestAllocation();
    const ResultCode code = Replay(dir, input);
    fs::current_path(home);

    EXPECT_EQ(code, expected);
    for (const auto& e : fs::directory_iterator(dir.path())) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(name == "out" || name == "self.exe") << name;
    }
    const uint64_t fileSize = qxfuzz::SelfExtractingFile(input).size();
    const uint64_t fillable = MostDecodedFrom(fileSize);
    EXPECT_LE(PlatformLargestAllocation(), std::max<uint64_t>(fillable, 1u << 20));
  }
}

}  // namespace
