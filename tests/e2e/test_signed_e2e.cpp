// SPDX-License-Identifier: BSD-2-Clause
// Signed Windows self-extracting files. Signing appends a certificate table
// behind the trailer and names it in the program's security directory: the
// stub then finds its trailer right before the table, the signature covers
// the archive too, and a file whose table does not end it, or whose security
// directory says something else, still ends with its trailer.
//
// Certificates are made at test time with openssl and files signed with
// osslsigncode, as a publisher would.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "format/format.h"
#include "support/process.h"
#include "support/stub_under_test.h"
#include "support/test_data.h"
#include "toolkit/writer.h"

namespace {

namespace fs = std::filesystem;
using qxtest::ProcessOptions;
using qxtest::ProcessResult;
using qxtest::ReadFileBytes;
using qxtest::StubUnderTest;
using Bytes = std::vector<uint8_t>;

using qxtest::B;

// Where the security directory (file offset, length) lies in a PE file.
size_t SecurityDirectoryAt(const Bytes& file) {
  const uint32_t pe = LoadU32(file.data() + 0x3C);
  const bool pe32Plus = LoadU16(file.data() + pe + 24) == 0x20B;
  return pe + 24 + (pe32Plus ? 112 : 96) + 4 * 8;
}

void SetSecurityDirectory(Bytes& file, uint32_t start, uint32_t size) {
  StoreU32(file.data() + SecurityDirectoryAt(file), start);
  StoreU32(file.data() + SecurityDirectoryAt(file) + 4, size);
}

class SignedE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!stub_.available()) GTEST_SKIP() << "QX_STUB not set";
    if (!stub_.windows()) GTEST_SKIP() << "signing is for Windows programs";
    // The publisher's certificate, made on the spot.
    const ProcessResult made =
        Tool("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem",
                         "-out", "cert.pem", "-days", "2", "-subj", "/CN=qx test publisher"});
    if (made.exitCode == 127) GTEST_SKIP() << "openssl is not installed";
    ASSERT_EQ(made.exitCode, 0) << made.output << made.error;
    out_ = stub_.folder() + "/out";
  }

  ProcessResult Tool(const std::string& program, const std::vector<std::string>& arguments) {
    ProcessOptions options;
    options.workingDir = stub_.folder();
    options.keepErrorApart = true;
    return qxtest::RunProcess(program, arguments, options);
  }

  // The self-extracting file as qxpack writes it for Windows: padded so that
  // its length is a multiple of 8.
  Bytes Unsigned() {
    ArchiveDescription d;
    d.folders = {{"docs"}};
    d.files = {{"readme.txt", -1, B("read me\n")}, {"guide.txt", 0, B("a guide\n")}};
    return AppendToStub(stub_.stubBytes(), BuildArchive(d), true);
  }

  // Signs `bytes` as `name`.exe; returns the file's name, or "" when
  // osslsigncode is missing.
  std::string Sign(const Bytes& bytes, const std::string& name) {
    const std::string unsignedFile = stub_.WriteExecutable(name + "-unsigned", bytes);
    const ProcessResult r = Tool("osslsigncode", {"sign", "-certs", "cert.pem", "-key", "key.pem",
                                                  "-in", unsignedFile, "-out", name + ".exe"});
    if (r.exitCode == 127) return "";
    EXPECT_EQ(r.exitCode, 0) << r.output << r.error;
    return name + ".exe";
  }

  // Runs `file` in a fresh output folder.
  ProcessResult Extract(const std::string& file) {
    fs::remove_all(out_);
    fs::create_directory(out_);
    return stub_.Run("../" + file, ProcessOptions{}, "out");
  }

  void ExpectExtracted() {
    EXPECT_EQ(ReadFileBytes(out_ + "/readme.txt"), B("read me\n"));
    EXPECT_EQ(ReadFileBytes(out_ + "/docs/guide.txt"), B("a guide\n"));
  }

  // What osslsigncode verify says of `file`: the signed digest, the one it
  // computes from the file, and whether the signature holds (exit code 0).
  struct Verdict {
    std::string signedDigest;
    std::string fileDigest;
    bool verified;
  };
  Verdict Verify(const std::string& file) {
    const ProcessResult r = Tool("osslsigncode", {"verify", "-CAfile", "cert.pem", "-in", file});
    const auto value = [&](const std::string& label) {
      const size_t at = r.output.find(label);
      if (at == std::string::npos) return std::string("(none)");
      const size_t from = r.output.find_first_not_of(' ', at + label.size());
      return r.output.substr(from, r.output.find('\n', from) - from);
    };
    return {value("Current message digest    :"), value("Calculated message digest :"),
            r.exitCode == 0};
  }

  StubUnderTest stub_;
  std::string out_;
};

TEST_F(SignedE2E, SignedFileExtractsAndItsSignatureCoversTheArchive) {
  const Bytes plain = Unsigned();
  EXPECT_EQ(plain.size() % 8, 0u);
  const std::string file = Sign(plain, "setup");
  if (file.empty()) GTEST_SKIP() << "osslsigncode is not installed";
  const Bytes signedBytes = ReadFileBytes(stub_.folder() + "/" + file);
  // The table follows the unsigned bytes directly and ends the file.
  ASSERT_GT(signedBytes.size(), plain.size());
  const size_t directory = SecurityDirectoryAt(signedBytes);
  EXPECT_EQ(LoadU32(signedBytes.data() + directory), plain.size());
  EXPECT_EQ(LoadU32(signedBytes.data() + directory + 4), signedBytes.size() - plain.size());

  const ProcessResult r = Extract(file);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  ExpectExtracted();

  const Verdict verdict = Verify(file);
  EXPECT_NE(verdict.signedDigest, "(none)");
  EXPECT_EQ(verdict.signedDigest, verdict.fileDigest);
  EXPECT_TRUE(verdict.verified);

#ifdef QX_QXPACK
  // The tools read the signed file as well.
  for (const std::vector<std::string>& command : {std::vector<std::string>{"list", file},
                                                  {"test", file},
                                                  {"extract", "-q", "-C", "by-qxpack", file}}) {
    const ProcessResult tool = Tool(QX_QXPACK, command);
    EXPECT_EQ(tool.exitCode, 0) << command[0] << ": " << tool.error;
  }
  EXPECT_EQ(ReadFileBytes(stub_.folder() + "/by-qxpack/docs/guide.txt"), B("a guide\n"));
#endif

  // A byte of the archive changed after signing: the digest no longer
  // matches, so Windows would refuse the file.
  Bytes changed = signedBytes;
  changed[stub_.stubBytes().size() + 3] ^= 0x01;
  const std::string tampered = stub_.WriteExecutable("tampered", changed);
  const Verdict after = Verify(tampered);
  EXPECT_EQ(after.signedDigest, verdict.signedDigest);
  EXPECT_NE(after.signedDigest, after.fileDigest);
  EXPECT_FALSE(after.verified);
}

// Files whose security directory does not name a table behind the image that
// ends them: whatever it says, the trailer is the file's last 4 bytes, as in
// an unsigned file. (A directory that meets every condition is taken at its
// word, whatever the bytes it names: the last row.)
TEST_F(SignedE2E, OtherSecurityDirectoriesLeaveTheTrailerLast) {
  const Bytes plain = Unsigned();
  const std::string signedFile = Sign(plain, "signed");
  if (signedFile.empty()) GTEST_SKIP() << "osslsigncode is not installed";
  const Bytes signedBytes = ReadFileBytes(stub_.folder() + "/" + signedFile);
  const uint32_t size = static_cast<uint32_t>(plain.size());
  const uint32_t stubSize = static_cast<uint32_t>(stub_.stubBytes().size());
  Bytes trailer(kTrailerSize);
  StoreU32(trailer.data(), stubSize);

  struct Case {
    const char* what;
    std::function<Bytes()> bytes;
    int exitCode;
  } cases[] = {
      {"unsigned", [&] { return plain; }, 0},
      {"signed, then a trailer appended: the table no longer ends the file",
       [&] {
         Bytes b = signedBytes;
         b.insert(b.end(), trailer.begin(), trailer.end());
         return b;
       },
       0},
      {"signed, then zero bytes appended",
       [&] {
         Bytes b = signedBytes;
         b.resize(b.size() + 16, 0);
         return b;
       },
       3},
      {"a table past the end of the file",
       [&] {
         Bytes b = plain;
         SetSecurityDirectory(b, size + 8, 64);
         return b;
       },
       0},
      {"a table of no bytes at the end of the file",
       [&] {
         Bytes b = plain;
         SetSecurityDirectory(b, size, 0);
         return b;
       },
       0},
      {"a table whose end wraps around to the end of the file",
       [&] {
         Bytes b = plain;
         SetSecurityDirectory(b, 0xFFFFFF00u, size + 0x100);
         return b;
       },
       0},
      {"a table over the program's own sections, ending the file",
       [&] {
         Bytes b = plain;
         SetSecurityDirectory(b, 0x400, size - 0x400);
         return b;
       },
       0},
      {"a table over the archive and the trailer, ending the file: the 4 bytes before it, the "
       "stub's last, are no trailer",
       [&] {
         Bytes b = plain;
         SetSecurityDirectory(b, stubSize, size - stubSize);
         return b;
       },
       3},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = stub_.WriteExecutable("case" + std::to_string(round++), c.bytes());
    const ProcessResult r = Extract(file);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    if (c.exitCode == 0) ExpectExtracted();
#ifdef QX_QXPACK
    // qxpack test agrees.
    EXPECT_EQ(Tool(QX_QXPACK, {"test", file}).exitCode, c.exitCode);
#endif
  }
}

}  // namespace
