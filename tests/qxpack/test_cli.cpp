// SPDX-License-Identifier: BSD-2-Clause
// qxpack as a program: what it refuses and how it says so, determinism,
// symbolic links, empty folders, list, test finding a broken chunk or a
// damaged file (with and without the key), modes, and the rules and safety
// of extract. The round trips through both stubs are
// end-to-end tests (tests/e2e/test_qxpack_e2e.cpp).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "format/format.h"
#include "qxpack/qxpack_test_util.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/writer_hooks.h"
#include "toolkit/reader.h"
#include "toolkit/writer.h"

namespace {

namespace fs = std::filesystem;
using qxtest::ReadText;
using qxtest::ToolResult;
using qxtest::WriteText;

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class Qxpack : public ::testing::Test {
 protected:
  std::string Dir() const { return dir_.path().string(); }
  std::string At(const std::string& name) const { return Dir() + "/" + name; }

  ToolResult Run(const std::vector<std::string>& arguments, const std::string& input = "",
                 const std::vector<std::string>& environment = {}) {
    return qxtest::RunTool(QX_QXPACK, arguments, Dir(), input, environment);
  }
  // create with the Linux stub built beside qxpack.
  ToolResult Create(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "create");
    return Run(arguments);
  }

  TempDir dir_;
};

// Every refusal: a clear message, its exit code, and no output file.
TEST_F(Qxpack, RefusesBadInputWithAClearMessage) {
  WriteText(At("a.txt"), "a");
  WriteText(At("two-lines"), "one\ntwo\n");
  WriteText(At("empty-key"), "\n");
  WriteText(At("not-a-stub"), "just text");
  fs::create_directories(At("one/same"));
  fs::create_directories(At("two/same"));
  fs::create_directories(At("folder-as-output"));
  // Names the extractor refuses, though Linux can hold them: some only for
  // Windows (whose stub the fake one stands for: create looks at its "MZ").
  for (const char* name : {"CON", "nul.txt", "...", "back\\slash", "c:drive", "esc\x1b[2Kx",
                           "CONIN$", "x.txt.", "p|q", "nel\xC2\x85", "csi\x9B"}) {
    fs::create_directories(At(std::string("bad/") + name));
    WriteText(At(std::string("bad/") + name + "/f"), "x");
  }
  WriteText(At("fake-win-stub"), "MZ, a stand-in");
  // Names that Windows takes for one.
  fs::create_directories(At("clash/Dir"));
  fs::create_directories(At("clash/dir"));
  WriteText(At("clash/Dir/f"), "x");
  WriteText(At("clash/dir/f"), "x");
  fs::create_directories(At("greek"));
  WriteText(At("greek/\xCE\xA3.txt"), "x");  // capital sigma
  WriteText(At("greek/\xCF\x83.txt"), "x");  // small sigma
  // Outputs that are not regular files.
  ASSERT_EQ(mkfifo(At("fifo").c_str(), 0644), 0);
  const bool device = mknod(At("null-device").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  // A key file as some editors save it, with a byte-order mark.
  WriteText(At("bom-key"), "\xEF\xBB\xBFkey\n");
  // A path of more than 509 bytes below the output folder.
  const std::string longName(200, 'n');
  fs::create_directories(At("long/" + longName + "/" + longName));
  WriteText(At("long/" + longName + "/" + longName + "/" + longName), "x");
  // A file of 2 GiB (sparse: nothing is written).
  {
    const int fd = open(At("huge").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(ftruncate(fd, 0x80000000LL), 0);
    close(fd);
  }
  // An earlier self-extracting file as the stub.
  ASSERT_EQ(Create({"-q", "-o", "old-setup", "a.txt"}).exitCode, 0);
  // A Windows stub as far as qxpack can tell, and a name in Latin-1.
  WriteText(At("win-stub.exe"), std::string("MZ") + std::string(62, '\0'));
  fs::create_directories(At("latin1"));
  WriteText(At("latin1/caf\xE9.txt"), "x");

  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
    const char* message;
    std::vector<std::string> environment = {};
  } cases[] = {
      {"no command", {}, 2, "Usage: qxpack COMMAND"},
      {"unknown command", {"pack"}, 2, "unknown command \"pack\""},
      {"unknown option", {"create", "-o", "x", "--fast", "a.txt"}, 2, "unknown option --fast"},
      {"no output", {"create", "a.txt"}, 2, "give the file to write with -o FILE"},
      {"no inputs", {"create", "-o", "x"}, 2, "give the files and folders to pack"},
      {"missing value", {"create", "a.txt", "-o"}, 2, "-o needs a value"},
      {"both data forms",
       {"create", "-o", "x", "--chunked", "--unchunked", "a.txt"},
       2,
       "either --chunked or --unchunked"},
      {"unknown target",
       {"create", "-o", "x", "--target", "dos", "a.txt"},
       2,
       "unknown target \"dos\""},
      {"no threads", {"create", "-o", "x", "-j", "0", "a.txt"}, 2, "--jobs takes"},
      {"bad --mtime",
       {"create", "-o", "x", "--mtime", "yesterday", "a.txt"},
       2,
       "--mtime \"yesterday\" is not a time"},
      {"bad SOURCE_DATE_EPOCH",
       {"create", "-o", "x", "a.txt"},
       2,
       "SOURCE_DATE_EPOCH \"soon\" is not a time",
       {"SOURCE_DATE_EPOCH=soon"}},
      {"--mtime beyond 2038",
       {"create", "-o", "x", "--mtime", "2040-01-01", "a.txt"},
       5,
       "outside 1901-12-13..2038-01-19"},
      {"key and key file",
       {"create", "-o", "x", "--key", "k", "--key-file", "f", "a.txt"},
       2,
       "either --key or --key-file"},
      {"17-byte base-form key",
       {"create", "-o", "x", "--legacy-key", "--key", "0123456789abcdefg", "a.txt"},
       5,
       "the key text has 17 bytes; only the first 16 count"},
      {"65-byte key",
       {"create", "-o", "x", "--key", std::string(65, 'k'), "a.txt"},
       5,
       "the key text has 65 bytes; at most 64 can be typed"},
      {"iterations below the floor",
       {"create", "-o", "x", "--key", "k", "--kdf-iterations", "9999", "a.txt"},
       2,
       "--kdf-iterations \"9999\": give a count from 10000 to 2000000"},
      {"iterations without a key",
       {"create", "-o", "x", "--kdf-iterations", "20000", "a.txt"},
       2,
       "--kdf-iterations needs a key"},
      {"the derivation without the extension",
       {"create", "-o", "x", "--key", "k", "--no-extension", "a.txt"},
       2,
       "add --legacy-key for the base format's key"},
      {"empty key",
       {"create", "-o", "x", "--key-file", "empty-key", "a.txt"},
       5,
       "the key text is empty"},
      {"key file of two lines",
       {"create", "-o", "x", "--key-file", "two-lines", "a.txt"},
       5,
       "holds more than one line"},
      {"missing key file",
       {"create", "-o", "x", "--key-file", "nowhere", "a.txt"},
       100,
       "cannot open the key file nowhere: No such file or directory"},
      {"65-byte password",
       {"create", "-o", "x", "--password", std::string(65, 'p'), "a.txt"},
       5,
       "the password has 65 bytes; at most 64 can be typed"},
      {"missing input",
       {"create", "-o", "x", "nowhere"},
       100,
       "cannot read nowhere: No such file or directory"},
      {"same top-level name twice",
       {"create", "-o", "x", "one/same", "two/same"},
       5,
       "two inputs are both named \"same\""},
      {"device name for Windows",
       {"create", "-o", "x.exe", "--target", "win32", "--stub", "fake-win-stub", "bad/CON"},
       5,
       "is a device name on Windows"},
      {"device name with an extension for Windows",
       {"create", "-o", "x.exe", "--target", "win32", "--stub", "fake-win-stub", "bad/nul.txt"},
       5,
       "is a device name"},
      {"dots only for Windows",
       {"create", "-o", "x.exe", "--target", "win32", "--stub", "fake-win-stub", "bad/..."},
       5,
       "made of dots and blanks only"},
      {"console device for Windows",
       {"create", "-o", "x.exe", "--target", "win32", "--stub", "fake-win-stub", "bad/CONIN$"},
       5,
       "is a device name on Windows"},
      {"trailing dot for Windows",
       {"create", "-o", "x.exe", "--target", "win32", "--stub", "fake-win-stub", "bad/x.txt."},
       5,
       "ends in a dot or a blank"},
      {"a character Windows forbids",
       {"create", "-o", "x.exe", "--target", "win32", "--stub", "fake-win-stub", "bad/p|q"},
       5,
       "holds one of * ? < > | \" :"},
      {"names that differ only in case, for Windows",
       {"create", "-o", "x.exe", "--target", "win32", "--stub", "fake-win-stub", "clash"},
       5,
       "clash: the names \"Dir\" and \"dir\" differ only in case"},
      {"Greek names that differ only in case, for Windows",
       {"create", "-o", "x.exe", "--target", "win32", "--stub", "fake-win-stub", "greek"},
       5,
       "differ only in case"},
      {"top-level names that differ only in case, for Windows",
       {"create", "-o", "x.exe", "--target", "win32", "--stub", "fake-win-stub", "clash/Dir",
        "clash/dir"},
       5,
       "the inputs named \"Dir\" and \"dir\" differ only in case"},
      {"C1 control character in UTF-8",
       {"create", "-o", "x", "bad/nel\xC2\x85"},
       5,
       "holds a control character (U+0080-U+009F"},
      {"C1 control byte alone",
       {"create", "-o", "x", "bad/csi\x9B"},
       5,
       "holds a control character (U+0080-U+009F"},
      {"control bytes, shown escaped",
       {"create", "-o", "x", "bad/esc\x1b[2Kx"},
       5,
       "the name \"esc\\x1b[2Kx\" holds a control character"},
      {"key file with a byte-order mark",
       {"create", "-o", "x", "--key-file", "bom-key", "a.txt"},
       5,
       "starts with a UTF-8 byte-order mark"},
      {"output is a pipe", {"create", "-o", "fifo", "a.txt"}, 5, "fifo is not a regular file"},
      {"backslash", {"create", "-o", "x", "bad/back\\slash"}, 5, "holds a backslash"},
      {"drive prefix", {"create", "-o", "x", "bad/c:drive"}, 5, "starts like a drive"},
      {"path too long",
       {"create", "-o", "x", "long"},
       5,
       "bytes; the extractor writes 509 at most"},
      {"file of 2 GiB", {"create", "-o", "x", "huge"}, 5, "must stay below 2 GiB"},
      {"stub that is not a program",
       {"create", "-o", "x", "--stub", "not-a-stub", "a.txt"},
       5,
       "is not a Linux or Windows program"},
      {"missing stub",
       {"create", "-o", "x", "--stub", "nowhere", "a.txt"},
       100,
       "cannot open nowhere"},
      {"stub for another target",
       {"create", "-o", "x.exe", "--target", "win32", "--stub", QX_STUB_LINUX, "a.txt"},
       5,
       "is a Linux program, not one for the target win32"},
      {"for Windows, a name that is not UTF-8",
       {"create", "-o", "x.exe", "--stub", "win-stub.exe", "latin1"},
       5,
       "is not valid UTF-8"},
      {"for Windows, a key beyond ASCII",
       {"create", "-o", "x.exe", "--stub", "win-stub.exe", "--key", "cl\xC3\xA9", "a.txt"},
       5,
       "the key holds characters beyond ASCII"},
      {"for Windows, a password beyond ASCII",
       {"create", "-o", "x.exe", "--target", "win32", "--stub", "win-stub.exe", "--password",
        "gr\xC3\xBC\xC3\x9F", "a.txt"},
       5,
       "the password holds characters beyond ASCII"},
      {"self-extracting file as the stub",
       {"create", "-o", "x", "--stub", "old-setup", "a.txt"},
       5,
       "already holds an archive; give the bare stub"},
      {"output is a folder", {"create", "-o", "folder-as-output", "a.txt"}, 5, "is a folder"},
      {"output is an input",
       {"create", "-o", "a.txt", "a.txt"},
       5,
       "a.txt is the output file itself"},
      {"list: not an archive", {"list", "a.txt"}, 3, "a.txt: no archive found"},
      {"list: missing file", {"list", "nowhere"}, 100, "cannot open nowhere"},
      {"list: two files", {"list", "a.txt", "a.txt"}, 2, "list: give one file"},
      {"test: the bare stub", {"test", QX_STUB_LINUX}, 3, "no archive found"},
      {"extract: unknown overwrite mode",
       {"extract", "--overwrite=maybe", "old-setup"},
       2,
       "--overwrite takes ask, all or none"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  if (device) {
    all.push_back({"output is a device",
                   {"create", "-o", "null-device", "a.txt"},
                   5,
                   "null-device is not a regular file"});
  }
  for (const Case& c : all) {
    SCOPED_TRACE(c.name);
    ToolResult r = Run(c.arguments, "", c.environment);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(At("x")));
    EXPECT_FALSE(fs::exists(At("x.exe")));
  }
  EXPECT_EQ(ReadText(At("a.txt")), "a");
  struct stat st;
  ASSERT_EQ(stat(At("fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  if (device) {
    ASSERT_EQ(stat(At("null-device").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
  // Nothing was left behind: no half-written output, no temporary file.
  for (const auto& e : fs::directory_iterator(Dir())) {
    EXPECT_EQ(e.path().filename().string().find(".qxpack-"), std::string::npos) << e.path();
  }
}

// Names that only Windows cannot take are packed for Linux; refused for
// Windows (RefusesBadInputWithAClearMessage).
TEST_F(Qxpack, WindowsOnlyNamesArePackedForLinux) {
  for (const char* name : {"aux.c", "con.h", "nul.txt", "com1.log", "...", "trailing dot.",
                           "CONOUT$", "star*", "Case", "case", "ads:stream"}) {
    fs::create_directories(At("tree/sub"));
    WriteText(At(std::string("tree/sub/") + name), name);
  }
  ToolResult r = Create({"-q", "-o", "setup", "tree"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = Run({"extract", "-q", "-C", "out", "setup"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadText(At("out/tree/sub/aux.c")), "aux.c");
  EXPECT_EQ(ReadText(At("out/tree/sub/...")), "...");
}

// -o never replaces a stub: the one being packed, or one qxpack finds by
// itself beside it (here a copy of qxpack with its stub in a folder of
// their own).
TEST_F(Qxpack, OutputNeverReplacesAStub) {
  fs::create_directories(At("bin"));
  fs::copy_file(QX_QXPACK, At("bin/qxpack"));
  fs::copy_file(QX_STUB_LINUX, At("bin/qxsfx"));
  fs::copy_file(QX_STUB_LINUX, At("my-stub"));
  fs::permissions(At("bin/qxpack"), fs::perms::owner_all);
  WriteText(At("a.txt"), "a");
  const std::string stub = ReadText(QX_STUB_LINUX);
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* message;
  } cases[] = {
      {"the default stub, packed",
       {"create", "-o", "bin/qxsfx", "a.txt"},
       "is the stub being packed"},
      {"the default stub, another packed",
       {"create", "--stub", "my-stub", "-o", "bin/qxsfx", "a.txt"},
       "is a stub qxpack uses"},
      {"the stub given",
       {"create", "--stub", "my-stub", "-o", "my-stub", "a.txt"},
       "is the stub being packed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolResult r = qxtest::RunTool(At("bin/qxpack"), c.arguments, Dir());
    EXPECT_EQ(r.exitCode, 5) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(ReadText(At("bin/qxsfx")), stub);
    EXPECT_EQ(ReadText(At("my-stub")), stub);
  }
  // A symbolic link named by -o is replaced itself, whatever it points to.
  fs::create_symlink("my-stub", At("link"));
  ToolResult r = qxtest::RunTool(At("bin/qxpack"), {"create", "-q", "-o", "link", "a.txt"}, Dir());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(fs::is_symlink(At("link")));
  EXPECT_EQ(ReadText(At("my-stub")), stub);
}

// A path that a stub writes only below a short output folder is packed with
// a warning.
TEST_F(Qxpack, WarnsAboutPathsTooLongForATypicalOutputFolder) {
  const std::string name(200, 'n');
  fs::create_directories(At("long/" + name));
  // 416 bytes below the output folder: a root of 100 bytes, its separator,
  // the path, the stub's separator and zero make 519, past the 512 it holds.
  WriteText(At("long/" + name + "/" + name + "0123456789"), "x");
  WriteText(At("short.txt"), "x");
  ToolResult r = Create({"-o", "setup", "short.txt"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  r = Create({"-o", "setup", "long"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.err.find("extracting it below an output folder of 100 bytes fails"),
            std::string::npos)
      << r.err;
  // -q silences it, as every warning that is not about a secret.
  EXPECT_EQ(Create({"-q", "-o", "setup", "long"}).err, "");
}

// The longest path packed is the longest the target's stub writes below the
// shortest output folder: 509 bytes for Linux, 256 characters for Windows
// (UTF-16 units), whatever the length of the file's own name.
TEST_F(Qxpack, PathLengthsAreTheTargetStubs) {
  WriteText(At("win-stub.exe"), std::string("MZ") + std::string(62, '\0'));
  std::string accented;  // 121 characters of two bytes
  for (int i = 0; i < 121; ++i) accented += "\xC3\xA9";
  // Paths "p/FOLDER/FILE".
  struct Case {
    const char* name;
    std::string folder, file;
    bool windows;
    int exitCode;
  } cases[] = {
      {"Linux, 509 bytes, a name of one", std::string(252, 'a') + "/" + std::string(252, 'b'), "f",
       false, 0},
      {"Linux, 510 bytes", std::string(252, 'a') + "/" + std::string(252, 'b'), "fg", false, 5},
      {"Windows, 256 characters", std::string(252, 'a'), "f", true, 0},
      {"Windows, 257 characters", std::string(252, 'a'), "fg", true, 5},
      {"Windows, 256 characters in 377 bytes", std::string(130, 'a') + "/" + accented, "f", true,
       0},
      {"Windows, 257 units with a character beyond the basic plane", std::string(252, 'a'),
       "\xF0\x9F\x99\x82", true, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(At("p"));
    fs::create_directories(At("p/" + c.folder));
    WriteText(At("p/" + c.folder + "/" + c.file), "x");
    std::vector<std::string> arguments = {"-q", "-o", "setup", "p"};
    if (c.windows) {
      arguments = {"-q", "-o", "setup.exe", "--target", "win32", "--stub", "win-stub.exe", "p"};
    }
    const ToolResult r = Create(arguments);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (c.exitCode != 0) {
      EXPECT_NE(r.err.find(c.windows ? "characters; the extractor writes 256 at most"
                                     : "bytes; the extractor writes 509 at most"),
                std::string::npos)
          << r.err;
    }
  }
}

// A self-extracting file for Windows has a length that is a multiple of 8, so
// that signing puts its certificate table right behind the trailer; the
// tools read the signed file. Signed here: the shipped 32-bit stub, when it
// is built and osslsigncode and openssl are installed.
TEST_F(Qxpack, WindowsFilesArePaddedForSigningAndReadWhenSigned) {
  WriteText(At("win-stub.exe"), std::string("MZ") + std::string(62, '\0'));
  for (int size = 1; size <= 8; ++size) {
    SCOPED_TRACE(size);
    WriteText(At("data.txt"), std::string(static_cast<size_t>(size), 'd'));
    ASSERT_EQ(Create({"-q", "-o", "setup.exe", "--stub", "win-stub.exe", "data.txt"}).exitCode, 0);
    EXPECT_EQ(fs::file_size(At("setup.exe")) % 8, 0u);
    EXPECT_EQ(Run({"test", "setup.exe"}).exitCode, 0);
  }

  const char* source = getenv("QX_SOURCE_DIR");
  const std::string stub =
      fs::absolute(std::string(source ? source : ".") + "/build-win32/bin/qxsfx.exe").string();
  if (!fs::exists(stub)) GTEST_SKIP() << stub << " is not built: not signed";
  fs::create_directories(At("tree/docs"));
  WriteText(At("tree/docs/guide.txt"), "a guide");
  ASSERT_EQ(Create({"-q", "-o", "setup.exe", "--stub", stub, "tree"}).exitCode, 0);
  const qxtest::ProcessResult signing = qxtest::RunProcess(
      "sh",
      {"-c",
       "openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 "
       "-subj /CN=qx >/dev/null 2>&1 && osslsigncode sign -certs cert.pem -key key.pem -in "
       "setup.exe -out signed.exe"},
      [&] {
        qxtest::ProcessOptions o;
        o.workingDir = Dir();
        o.keepErrorApart = true;
        return o;
      }());
  if (signing.exitCode != 0)
    GTEST_SKIP() << "cannot sign (openssl, osslsigncode): " << signing.error;
  EXPECT_GT(fs::file_size(At("signed.exe")), fs::file_size(At("setup.exe")));
  ToolResult listed = Run({"list", "signed.exe"});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_NE(listed.out.find("tree/docs/guide.txt"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find(
                ", signed: a certificate table of " +
                std::to_string(fs::file_size(At("signed.exe")) - fs::file_size(At("setup.exe"))) +
                " bytes behind)"),
            std::string::npos)
      << listed.out;
  EXPECT_EQ(Run({"test", "signed.exe"}).exitCode, 0);
  EXPECT_EQ(Run({"extract", "-q", "-C", "out", "signed.exe"}).exitCode, 0);
  EXPECT_EQ(ReadText(At("out/tree/docs/guide.txt")), "a guide");
}

TEST_F(Qxpack, RefusesMoreThan65535Folders) {
  // 66050 folders from 257 real ones: 256 links to a folder of 256, followed.
  fs::create_directories(At("many/x"));
  for (int i = 0; i < 256; ++i) {
    fs::create_directory(At("many/x/" + std::to_string(i)));
    fs::create_directory_symlink("x", At("many/link" + std::to_string(i)));
  }
  ToolResult r = Create({"-o", "out", "-L", "--empty-folders", "many"});
  EXPECT_EQ(r.exitCode, 5);
  EXPECT_NE(r.err.find("cannot make the archive: 66050 folders; an archive holds at most 65535"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(At("out")));
}

TEST_F(Qxpack, WarnsAboutSecretsOnTheCommandLineAndThePasswordInTheClear) {
  WriteText(At("a.txt"), "a");
  WriteText(At("key"), "k3y\n");
  WriteText(At("password"), "pw\r\n");
  // The base derivation, so that the two archives can be compared byte for
  // byte (the salted one takes a new salt each time).
  ToolResult inline_ =
      Create({"-q", "-o", "x", "--legacy-key", "--key", "k3y", "--password", "pw", "a.txt"});
  EXPECT_EQ(inline_.exitCode, 0) << inline_.err;
  EXPECT_EQ(Count(inline_.err, "given with --key can be seen by other users"), 1u) << inline_.err;
  EXPECT_EQ(Count(inline_.err, "given with --password can be seen by other users"), 1u);
  EXPECT_EQ(Count(inline_.err, "the password is stored in the archive without encryption"), 1u);

  ToolResult files = Create({"-q", "-o", "y", "--legacy-key", "--key-file", "key",
                             "--password-file", "password", "a.txt"});
  EXPECT_EQ(files.exitCode, 0) << files.err;
  EXPECT_EQ(Count(files.err, "can be seen"), 0u) << files.err;
  EXPECT_EQ(Count(files.err, "without encryption"), 1u);
  // The same secrets either way (one line end is not part of them).
  EXPECT_EQ(ReadText(At("x")), ReadText(At("y")));
  // list never shows the password.
  ToolResult list = Run({"list", "--key-file", "key", "--password-file", "password", "y"});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  EXPECT_NE(list.out.find("Protection: key and password"), std::string::npos);
  EXPECT_EQ(list.out.find("pw"), std::string::npos);
}

TEST_F(Qxpack, SameInputsGiveTheSameBytes) {
  qxtest::MakeSampleTree(Dir());
  ASSERT_EQ(Create({"-q", "-o", "one", "-j", "1", "tree"}).exitCode, 0);
  ASSERT_EQ(Create({"-q", "-o", "two", "-j", "3", "tree"}).exitCode, 0);
  EXPECT_EQ(ReadText(At("one")), ReadText(At("two")));
  // Packing read the files without changing their access times.
  struct stat st;
  ASSERT_EQ(stat(At("tree/readme.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_atime, 1600000000 + 777);

  // With SOURCE_DATE_EPOCH (or --mtime) the times on disk do not matter.
  const std::vector<std::string> epoch = {"SOURCE_DATE_EPOCH=1700000000"};
  ASSERT_EQ(Run({"create", "-q", "-o", "three", "tree"}, "", epoch).exitCode, 0);
  qxtest::SetTimes(At("tree/src/main.c"), 1234567890, 1234567891);
  ASSERT_EQ(Run({"create", "-q", "-o", "four", "tree"}, "", epoch).exitCode, 0);
  ASSERT_EQ(Create({"-q", "-o", "five", "--mtime", "@1700000000", "tree"}).exitCode, 0);
  EXPECT_EQ(ReadText(At("three")), ReadText(At("four")));
  EXPECT_EQ(ReadText(At("three")), ReadText(At("five")));
  ToolResult list = Run({"list", "-l", "four"});
  EXPECT_EQ(Count(list.out, "2023-11-14 22:13:20  -                    -  "), 6u) << list.out;
}

TEST_F(Qxpack, SymbolicLinks) {
  fs::create_directories(At("tree/sub"));
  WriteText(At("tree/file.txt"), "file");
  WriteText(At("tree/sub/inner.txt"), "inner");
  WriteText(At("outside.txt"), "outside");
  fs::create_symlink("../outside.txt", At("tree/link.txt"));
  fs::create_symlink("sub", At("tree/sublink"));
  fs::create_symlink("..", At("tree/sub/up"));  // leads back to tree
  fs::create_symlink("nowhere", At("tree/dangling"));
  fs::create_symlink("tree", At("named-link"));

  // Inside folders: left out, counted in one warning at the end and each
  // named with -v; -q silences the warning.
  ToolResult plain = Create({"-v", "-o", "plain", "tree"});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_EQ(plain.out.substr(0, plain.out.find("plain:")), "tree/file.txt\ntree/sub/inner.txt\n");
  EXPECT_EQ(Count(plain.err, "left out the symbolic link"), 4u) << plain.err;
  const std::string summary =
      "qxpack: warning: 4 symbolic links left out: the format has no links; -L packs what they "
      "name\n";
  EXPECT_TRUE(plain.err.ends_with(summary)) << plain.err;
  ToolResult terse = Create({"-o", "terse", "tree"});
  ASSERT_EQ(terse.exitCode, 0) << terse.err;
  EXPECT_EQ(terse.err, summary);
  ToolResult quiet = Create({"-q", "-o", "quiet", "tree"});
  ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  // What --exclude leaves out is not looked at, links below it included.
  ToolResult excluded = Create({"-o", "excluded", "--exclude", "sub/", "--exclude", "*link*",
                                "--exclude", "dangling", "tree"});
  ASSERT_EQ(excluded.exitCode, 0) << excluded.err;
  EXPECT_EQ(excluded.err, "");

  // -L: what they name is packed; a link back up and one to nowhere are not.
  ToolResult follow = Create({"-v", "-L", "-o", "follow", "tree"});
  ASSERT_EQ(follow.exitCode, 0) << follow.err;
  EXPECT_EQ(follow.out.substr(0, follow.out.find("follow:")),
            "tree/file.txt\ntree/link.txt\ntree/sub/inner.txt\ntree/sublink/inner.txt\n");
  EXPECT_NE(follow.err.find("tree/sub/up: it leads back to a folder that holds it"),
            std::string::npos)
      << follow.err;
  EXPECT_NE(follow.err.find("left out the symbolic link tree/dangling"), std::string::npos)
      << follow.err;
  EXPECT_NE(follow.err.find("1 symbolic link left out: it leads nowhere"), std::string::npos);

  // A link named on the command line is followed, under its own name.
  ToolResult named = Create({"-v", "-o", "named", "named-link"});
  ASSERT_EQ(named.exitCode, 0) << named.err;
  EXPECT_EQ(named.out.substr(0, named.out.find("named:")),
            "named-link/file.txt\nnamed-link/sub/inner.txt\n");
}

TEST_F(Qxpack, EmptyFoldersOnlyWithTheOption) {
  fs::create_directories(At("tree/full"));
  fs::create_directories(At("tree/empty/inner"));
  WriteText(At("tree/full/f"), "f");
  ASSERT_EQ(Create({"-q", "-o", "without", "tree"}).exitCode, 0);
  ASSERT_EQ(Create({"-q", "-o", "with", "--empty-folders", "tree"}).exitCode, 0);
  ToolResult without = Run({"list", "-l", "without"});
  ToolResult with = Run({"list", "-l", "with"});
  // The folders' paths, behind each one's time and mode.
  auto folders = [](const std::string& listing) {
    std::string paths;
    size_t at = listing.find("\nFolders:\n");
    if (at == std::string::npos) return paths;
    for (at += 10; at < listing.size();) {
      const size_t end = listing.find('\n', at);
      const std::string line = listing.substr(at, end - at);
      paths += line.substr(line.rfind("  ") + 2) + "\n";
      at = end + 1;
    }
    return paths;
  };
  EXPECT_EQ(folders(without.out), "tree/\ntree/full/\n") << without.out;
  EXPECT_EQ(without.out.find("the whole tree is created"), std::string::npos);
  EXPECT_EQ(folders(with.out), "tree/\ntree/empty/\ntree/empty/inner/\ntree/full/\n") << with.out;
  EXPECT_NE(with.out.find("the whole tree is created on extraction"), std::string::npos);
  ASSERT_EQ(Run({"extract", "-q", "-C", "out", "with"}).exitCode, 0);
  EXPECT_TRUE(fs::is_directory(At("out/tree/empty/inner")));
}

TEST_F(Qxpack, ListShowsTheCatalogue) {
  fs::create_directories(At("t/sub"));
  WriteText(At("t/ro.txt"), std::string(1000, 'a'));
  chmod(At("t/ro.txt").c_str(), 0444);
  WriteText(At("t/sub/empty"), "");
  chmod(At("t/sub/empty").c_str(), 04750);
  ASSERT_EQ(Create({"-q", "-o", "setup", "--mtime", "2024-02-03T04:05:06", "t"}).exitCode, 0);
  ASSERT_EQ(
      Create({"-q", "-o", "raw", "--unchunked", "--no-extension", "--mtime", "2024-02-03", "t"})
          .exitCode,
      0);
  ToolResult list = Run({"list", "setup"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  EXPECT_NE(list.out.find("Protection: none\n"), std::string::npos);
  EXPECT_NE(list.out.find("Checks:     CRC-32 of the catalogue and of each file's data; Unix "
                          "modes; folders' times and modes\nWritten by: qxpack "),
            std::string::npos)
      << list.out;
  EXPECT_NE(list.out.find("       1000           "), std::string::npos);
  EXPECT_NE(list.out.find("2024-02-03 04:05:06  R--A  r--r--r--  chunked    t/ro.txt\n"),
            std::string::npos)
      << list.out;
  EXPECT_NE(list.out.find("          0            0       -  2024-02-03 04:05:06  ---A  rwsr-x---  "
                          "empty      t/sub/empty\n"),
            std::string::npos)
      << list.out;
  EXPECT_NE(list.out.find("2 files, 2 folders"), std::string::npos);
  ToolResult raw = Run({"list", "raw"});
  EXPECT_NE(raw.out.find("Checks:     none (the archive was made without the header extension)\n"),
            std::string::npos)
      << raw.out;
  EXPECT_EQ(raw.out.find("Written by:"), std::string::npos);
  // Unchunked data saves nothing: 0%, as zip tools show a stored file.
  EXPECT_NE(raw.out.find("       1000         1000      0%  2024-02-03 00:00:00  R--A  -          "
                         "unchunked  t/ro.txt\n"),
            std::string::npos)
      << raw.out;
}

// A name holding terminal controls (an erase-line sequence hid the lines
// before it) is never printed raw: the archive is refused, and the message
// shows the name escaped.
TEST_F(Qxpack, ListNeverPrintsControlBytes) {
  ArchiveDescription d;
  const WriterTakesAnyName anyName;
  d.files = {{"visible.txt", -1, {'v'}}, {"hidden\r\x1b[2K\x1b[1Aa.txt", -1, {'h'}}};
  const ArchiveImage image = BuildArchive(d);
  WriteText(At("hostile"), std::string(image.bytes.begin(), image.bytes.end()));
  for (const char* command : {"list", "test", "extract"}) {
    SCOPED_TRACE(command);
    ToolResult r = Run({command, "hostile"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out.find_first_of("\r\x1b"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find_first_of("\r\x1b"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\"hidden\\x0d\\x1b[2K\\x1b[1Aa.txt\" holds a control character"),
              std::string::npos)
        << r.err;
  }
  EXPECT_FALSE(fs::exists(At("visible.txt")));
}

// C1 controls in names (CSI as a byte alone, and as U+009B in UTF-8) never
// reach the terminal raw, whatever qxpack makes of the archive.
TEST_F(Qxpack, ListNeverPrintsC1Controls) {
  ArchiveDescription d;
  const WriterTakesAnyName anyName;
  d.files = {{"lone\x9b"
              "2J.txt",
              -1,
              {'l'}},
             {"utf8\xc2\x9b"
              "2J.txt",
              -1,
              {'u'}}};
  const ArchiveImage image = BuildArchive(d);
  WriteText(At("c1"), std::string(image.bytes.begin(), image.bytes.end()));
  for (const char* command : {"list", "test -v"}) {
    SCOPED_TRACE(command);
    const ToolResult r =
        std::string(command) == "list" ? Run({"list", "c1"}) : Run({"test", "-v", "c1"});
    const std::string shown = r.out + r.err;
    EXPECT_EQ(shown.find('\x9b'), std::string::npos) << shown;
    EXPECT_NE(shown.find("lone\\x9b2J.txt"), std::string::npos) << shown;
  }
  const ToolResult r = Run({"list", "c1"});
  if (r.exitCode == 0) {
    EXPECT_NE(r.out.find("utf8\\xc2\\x9b2J.txt"), std::string::npos) << r.out;
  }
}

// Runs qxpack in `folder` and calls `act` with its process id as soon as an
// event of `events` (IN_MODIFY: data written, IN_ACCESS: data read) happens
// to a file of `watched` whose name starts with `prefix`. Its standard error
// goes to the file `errors`, if given. Returns the exit code (128 + the
// signal when it ended by one), or -1 when `act` was not called or failed.
int RunWatched(const std::vector<std::string>& arguments, const std::string& folder,
               const std::string& watched, uint32_t events, const std::string& prefix,
               const std::function<bool(pid_t)>& act, const std::string& errors = "") {
  const int watch = inotify_init1(IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, watched.c_str(), events) < 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(folder.c_str()) != 0) _exit(127);
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
    if (!errors.empty()) dup2(open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    setsid();
    std::vector<char*> argv = {strdup(QX_QXPACK)};
    for (const std::string& a : arguments) argv.push_back(strdup(a.c_str()));
    argv.push_back(nullptr);
    execv(QX_QXPACK, argv.data());
    _exit(127);
  }
  bool sent = false;
  alignas(struct inotify_event) char buffer[4096];
  for (int waited = 0; !sent && waited < 600; ++waited) {
    struct pollfd p = {watch, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) return -1;  // ended first
      continue;
    }
    const ssize_t n = read(watch, buffer, sizeof buffer);
    for (ssize_t at = 0; at < n && !sent;) {
      const auto* e = reinterpret_cast<const struct inotify_event*>(buffer + at);
      if (e->len > 0 && std::string(e->name).rfind(prefix, 0) == 0) sent = act(pid);
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
    }
  }
  close(watch);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!sent) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs qxpack in `folder` and sends it `signal` as soon as data reaches a
// file of `watched` whose name starts with `prefix`. Returns the exit code
// (128 + the signal when it ended by it), or -1 when the signal was not sent.
int RunInterrupted(const std::vector<std::string>& arguments, const std::string& folder,
                   const std::string& watched, const std::string& prefix, int signal) {
  return RunWatched(arguments, folder, watched, IN_MODIFY, prefix,
                    [signal](pid_t pid) { return kill(pid, signal) == 0; });
}

// Interrupted while writing, create and extract remove their temporary files
// and leave what was there before.
TEST_F(Qxpack, InterruptedCreateAndExtractLeaveNoTemporaryFile) {
  WriteText(At("big.bin"), qxtest::Noise<std::string>(48 << 20, 3));
  ASSERT_EQ(Create({"-q", "--store", "-o", "setup", "big.bin"}).exitCode, 0);
  const std::string setup = ReadText(At("setup"));
  fs::create_directories(At("out"));
  WriteText(At("out/big.bin"), "old");
  qxtest::SetTimes(At("out/big.bin"), 1000000000, 1000000000);  // older: overwritten
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal));
    EXPECT_EQ(RunInterrupted({"create", "-q", "--store", "-o", "setup", "big.bin"}, Dir(), Dir(),
                             "setup.qxpack-", signal),
              128 + signal);
    EXPECT_EQ(RunInterrupted({"extract", "-q", "--overwrite=all", "-C", "out", "setup"}, Dir(),
                             At("out"), ".qxpack-", signal),
              128 + signal);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Dir())) names.push_back(e.path().filename());
    for (const auto& e : fs::directory_iterator(At("out"))) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"big.bin", "big.bin", "out", "setup"}));
    EXPECT_EQ(ReadText(At("out/big.bin")), "old");
    EXPECT_EQ(ReadText(At("setup")), setup);
  }
  // Interrupted the moment the temporary file is created, run after run:
  // the handlers are in place before it exists, and it is held for removal
  // in the same step that creates it.
  int leftovers = 0;
  for (int run = 0; run < 20; ++run) {
    EXPECT_EQ(
        RunWatched({"extract", "-q", "--overwrite=all", "-C", "out", "setup"}, Dir(), At("out"),
                   IN_CREATE, ".qxpack-", [](pid_t pid) { return kill(pid, SIGTERM) == 0; }),
        128 + SIGTERM);
    for (const auto& e : fs::directory_iterator(At("out"))) {
      if (e.path().filename().string().rfind(".qxpack-", 0) == 0) {
        ++leftovers;
        fs::remove(e.path());
      }
    }
  }
  EXPECT_EQ(leftovers, 0);
}

// Inputs change while they are packed (the data is read as it is coded),
// or the output cannot take the archive: a clear message, the exit code of
// a failed read or write, no temporary file, and the earlier output kept.
TEST_F(Qxpack, FilesChangingWhilePackedAndFailedWritesLeaveNoTemporaryFile) {
  const std::string big = At("in/a-big.txt");
  const std::string last = At("in/b-last.txt");
  struct Case {
    const char* name;
    std::function<int()> run;
    std::string message;
  } cases[] = {
      {"a file shrinks",
       [&] {
         return RunWatched(
             {"create", "-q", "-o", "out", "in"}, Dir(), At("in"), IN_ACCESS, "a-big",
             [&](pid_t) { return truncate(big.c_str(), 1000) == 0; }, At("errors"));
       },
       "qxpack: in/a-big.txt shrank from 25165824 to "},
      {"a file vanishes",
       [&] {
         return RunWatched(
             {"create", "-q", "-o", "out", "in"}, Dir(), At("in"), IN_ACCESS, "a-big",
             [&](pid_t) { return unlink(last.c_str()) == 0; }, At("errors"));
       },
       "qxpack: cannot open in/b-last.txt: No such file or directory\n"},
      {"the output reaches the file size limit",
       [&] {
         // With SIGXFSZ ignored, a write beyond the limit fails with EFBIG.
         return qxtest::RunTool(
                    "/bin/sh",
                    {"-c", "trap '' XFSZ; ulimit -f 1000; exec \"$0\" create -q -o out in 2>errors",
                     QX_QXPACK},
                    Dir())
             .exitCode;
       },
       "qxpack: cannot write out: File too large\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(At("in"));
    fs::create_directories(At("in"));
    WriteText(big, qxtest::Text<std::string>(24 << 20, 5));
    WriteText(last, "last");
    WriteText(At("out"), "earlier output");
    EXPECT_EQ(c.run(), 100);
    const std::string errors = ReadText(At("errors"));
    EXPECT_EQ(errors.rfind(c.message, 0), 0u) << errors;
    EXPECT_EQ(ReadText(At("out")), "earlier output");
    for (const auto& e : fs::directory_iterator(Dir())) {
      EXPECT_EQ(e.path().filename().string().find(".qxpack-"), std::string::npos) << e.path();
    }
  }
}

// Where file `name`'s second chunk lies in the self-extracting file `path`.
uint64_t SecondChunk(const std::string& path, const std::string& name) {
  const std::string bytes = ReadText(path);
  std::span<const uint8_t> file(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  ArchiveReader reader(file);
  reader.ReadNames();
  reader.ReadTables();
  for (const ArchiveEntry& f : reader.Files()) {
    if (reader.PathOf(f) != name) continue;
    const uint64_t first = reader.base() + f.record.dataOffset;
    return first + kChunkWordSize + ParseChunkWord(file.data() + first).length;
  }
  return 0;
}

// Without the checks of the header extension, what the decoder finds.
TEST_F(Qxpack, TestFindsABrokenChunkAndExtractKeepsWhatItHad) {
  qxtest::MakeSampleTree(Dir());
  ASSERT_EQ(Create({"-q", "-o", "setup", "--no-extension", "tree"}).exitCode, 0);
  ToolResult good = Run({"test", "setup"});
  EXPECT_EQ(good.exitCode, 0) << good.err;
  EXPECT_EQ(good.out, "setup: all 6 files are intact (170.1 KB; the archive carries no checks)\n");

  // guide.txt's second chunk: its data no longer decodes.
  std::string bytes = ReadText(At("setup"));
  const uint64_t at = SecondChunk(At("setup"), "tree/docs/guide.txt");
  ASSERT_NE(at, 0u);
  bytes[at] = 0x00;  // a coded chunk of 16 bytes of 0xFF
  bytes[at + 1] = 0x10;
  for (int i = 0; i < 16; ++i) bytes[at + 2 + i] = static_cast<char>(0xFF);
  WriteText(At("setup"), bytes);

  ToolResult bad = Run({"test", "setup"});
  EXPECT_EQ(bad.exitCode, 3);
  EXPECT_NE(
      bad.err.find("setup: file \"tree/docs/guide.txt\": chunk 2 (at byte " + std::to_string(at) +
                   ") does not decode\nqxpack: setup: 1 file of 6 broken\n"),
      std::string::npos)
      << bad.err;

  // Extract: the files before it are written, an older copy of it is kept
  // as it was, and nothing after it is touched.
  fs::create_directories(At("out/tree/docs"));
  WriteText(At("out/tree/docs/guide.txt"), "older copy");
  qxtest::SetTimes(At("out/tree/docs/guide.txt"), 1000000000, 1000000000);
  ToolResult extract = Run({"extract", "--overwrite=all", "-C", "out", "setup"});
  EXPECT_EQ(extract.exitCode, 3);
  EXPECT_EQ(extract.out, "out/tree/readme.txt\nout/tree/docs/guide.txt\n");
  EXPECT_EQ(ReadText(At("out/tree/readme.txt")), "hello, world\n");
  EXPECT_EQ(ReadText(At("out/tree/docs/guide.txt")), "older copy");
  EXPECT_FALSE(fs::exists(At("out/tree/docs/deep")));
  for (const auto& e : fs::recursive_directory_iterator(At("out"))) {
    EXPECT_EQ(e.path().filename().string().find(".qxpack-"), std::string::npos) << e.path();
  }
}

// Where the data of file `index` lies in the self-extracting file `path`, read
// without the key: the file table is not encrypted.
uint64_t DataOfRecord(const std::string& path, size_t index) {
  const std::string bytes = ReadText(path);
  std::span<const uint8_t> file(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  ArchiveReader reader(file);
  std::vector<FileRecord> records;
  reader.ForEachRecord([&](uint32_t, const FileRecord& r) { records.push_back(r); });
  return reader.base() + records.at(index).dataOffset;
}

void FlipByte(const std::string& path, uint64_t at) {
  std::string bytes = ReadText(path);
  bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
  WriteText(path, bytes);
}

// The checks need no key: a damaged file of a key-encrypted archive is found
// without it (and named by its place, its name being encrypted), and by its
// path with it; the intact files are still decoded and reported on.
TEST_F(Qxpack, TestFindsDamageWithoutTheKey) {
  fs::create_directories(At("t"));
  WriteText(At("t/a.txt"), "first\n");
  WriteText(At("t/b.bin"), qxtest::Noise<std::string>(5000, 3));
  WriteText(At("t/c.txt"), "third\n");
  WriteText(At("key"), "the key\n");
  ASSERT_EQ(
      Create({"-q", "-o", "setup", "--key-file", "key", "--mtime", "2024-02-03", "t"}).exitCode, 0);
  ToolResult intact = Run({"test", "setup"});
  EXPECT_EQ(intact.exitCode, 0) << intact.err;
  EXPECT_NE(intact.out.find("setup: the catalogue and all 3 files match their checks"),
            std::string::npos)
      << intact.out;
  EXPECT_NE(intact.out.find("contents not decoded: no key given"), std::string::npos);

  FlipByte(At("setup"), DataOfRecord(At("setup"), 1) + 100);
  ToolResult keyless = Run({"test", "setup"});
  EXPECT_EQ(keyless.exitCode, 3);
  EXPECT_EQ(keyless.out, "");
  EXPECT_EQ(keyless.err,
            "qxpack: setup: file 2 of 3 (5000 bytes, modified 2024-02-03 00:00:00): its data does "
            "not match its check: the archive is damaged\n"
            "qxpack: setup: 1 file of 3 damaged (names are encrypted: give the key to see them)\n");

  ToolResult keyed = Run({"test", "--key-file", "key", "setup"});
  EXPECT_EQ(keyed.exitCode, 3);
  EXPECT_EQ(keyed.err,
            "qxpack: setup: file \"t/b.bin\": its data does not match its check: the archive is "
            "damaged\nqxpack: setup: 1 file of 3 broken\n");

  // A damaged catalogue: refused before the key is needed.
  ASSERT_EQ(Create({"-q", "-o", "setup2", "--key-file", "key", "t"}).exitCode, 0);
  const std::string bytes = ReadText(At("setup2"));
  std::span<const uint8_t> file(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  const uint64_t catalogue = ArchiveReader(file).base() + ArchiveReader(file).header().headerLength;
  FlipByte(At("setup2"), catalogue + 3);
  for (const std::vector<std::string>& command : {std::vector<std::string>{"test", "setup2"},
                                                  {"list", "setup2"},
                                                  {"extract", "-C", "out", "setup2"}}) {
    ToolResult r = Run(command);
    EXPECT_EQ(r.exitCode, 3) << command[0];
    EXPECT_EQ(r.err,
              "qxpack: setup2: the catalogue does not match its check: the archive is "
              "damaged\n")
        << command[0];
  }
  EXPECT_FALSE(fs::exists(At("out")));
}

// A damaged file is never written, not even over an older copy; the files
// before it are extracted and the run ends there.
TEST_F(Qxpack, ExtractNeverWritesADamagedFile) {
  fs::create_directories(At("t"));
  WriteText(At("t/a.txt"), "first\n");
  WriteText(At("t/b.bin"), qxtest::Noise<std::string>(5000, 3));
  WriteText(At("t/c.txt"), "third\n");
  ASSERT_EQ(Create({"-q", "-o", "setup", "--store", "t"}).exitCode, 0);
  FlipByte(At("setup"), DataOfRecord(At("setup"), 1) + 100);  // a stored chunk: still decodes
  fs::create_directories(At("out/t"));
  WriteText(At("out/t/b.bin"), "older copy");
  qxtest::SetTimes(At("out/t/b.bin"), 1000000000, 1000000000);
  ToolResult r = Run({"extract", "--overwrite=all", "-C", "out", "setup"});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.err,
            "qxpack: setup: file \"t/b.bin\": its data does not match its check: the archive is "
            "damaged\n");
  EXPECT_EQ(ReadText(At("out/t/a.txt")), "first\n");
  EXPECT_EQ(ReadText(At("out/t/b.bin")), "older copy");
  EXPECT_FALSE(fs::exists(At("out/t/c.txt")));
  for (const auto& e : fs::recursive_directory_iterator(At("out"))) {
    EXPECT_EQ(e.path().filename().string().find(".qxpack-"), std::string::npos) << e.path();
  }
}

// Modes go into the archive as they are on disk, and come out less the
// umask, without set-id bits; the Windows target records them too.
TEST_F(Qxpack, ModesArePackedAndRestored) {
  fs::create_directories(At("t"));
  const std::pair<const char*, mode_t> files[] = {
      {"script.sh", 0755}, {"private", 0640}, {"setuid", 04755}, {"locked", 0444}};
  for (const auto& [name, mode] : files) {
    WriteText(At(std::string("t/") + name), name);
    ASSERT_EQ(chmod(At(std::string("t/") + name).c_str(), mode), 0);
  }
  ASSERT_EQ(Create({"-q", "-o", "setup", "t"}).exitCode, 0);
  ToolResult list = Run({"list", "setup"});
  EXPECT_NE(list.out.find("R--A  r--r--r--  chunked    t/locked\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("---A  rw-r-----  chunked    t/private\n"), std::string::npos);
  EXPECT_NE(list.out.find("---A  rwxr-xr-x  chunked    t/script.sh\n"), std::string::npos);
  EXPECT_NE(list.out.find("---A  rwsr-xr-x  chunked    t/setuid\n"), std::string::npos);
  for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    const mode_t saved = umask(mask);
    const std::string out = "out" + std::to_string(mask);
    ToolResult r = Run({"extract", "-q", "-C", out, "setup"});
    umask(saved);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const auto& [name, mode] : files) {
      struct stat st;
      ASSERT_EQ(stat(At(out + "/t/" + name).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, mode & 0777 & ~mask) << name;
    }
  }
  const char* source = getenv("QX_SOURCE_DIR");
  const std::string windowsStub = std::string(source ? source : "") + "/build-win32/bin/qxsfx.exe";
  if (source && fs::exists(windowsStub)) {
    ASSERT_EQ(
        Create({"-q", "-o", "setup.exe", "--target", "win32", "--stub", windowsStub, "t"}).exitCode,
        0);
    EXPECT_NE(Run({"list", "setup.exe"}).out.find("rwxr-xr-x  chunked    t/script.sh\n"),
              std::string::npos);
  }
}

TEST_F(Qxpack, ExtractFollowsTheStubsRules) {
  WriteText(At("old.txt"), "new old");
  WriteText(At("same.txt"), "new same");
  WriteText(At("newer.txt"), "new newer");
  WriteText(At("fresh.txt"), "new fresh");
  for (const char* name : {"old.txt", "same.txt", "newer.txt", "fresh.txt"}) {
    qxtest::SetTimes(At(name), 1500000000, 1500000000);
  }
  ASSERT_EQ(Create({"-q", "-o", "setup", "old.txt", "same.txt", "newer.txt", "fresh.txt"}).exitCode,
            0);
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string input;
    bool oldReplaced;
    bool sameReplaced;
    size_t prompts;
  } cases[] = {
      {"none (the default)", {}, "", false, false, 0},
      {"all", {"--overwrite=all"}, "", true, true, 0},
      {"ask: yes, then no", {"--overwrite=ask"}, "y\nNo\n", true, false, 2},
      {"ask: all", {"--overwrite=ask"}, "all\n", true, true, 1},
      {"ask: other answers ask again", {"--overwrite=ask"}, "maybe\n\nY\nn\n", true, false, 4},
      {"ask: the input ends", {"--overwrite=ask"}, "", false, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(At("out"));
    fs::create_directories(At("out"));
    WriteText(At("out/old.txt"), "kept old");
    qxtest::SetTimes(At("out/old.txt"), 1400000000, 1400000000);
    WriteText(At("out/same.txt"), "kept same");  // the same second: not newer
    qxtest::SetTimes(At("out/same.txt"), 1500000000, 1500000000);
    WriteText(At("out/newer.txt"), "kept newer");  // one second newer: always kept
    qxtest::SetTimes(At("out/newer.txt"), 1500000001, 1500000001);
    std::vector<std::string> arguments = {"extract", "-C", "out", "setup"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    ToolResult r = Run(arguments, c.input);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadText(At("out/old.txt")), c.oldReplaced ? "new old" : "kept old");
    EXPECT_EQ(ReadText(At("out/same.txt")), c.sameReplaced ? "new same" : "kept same");
    EXPECT_EQ(ReadText(At("out/newer.txt")), "kept newer");
    EXPECT_EQ(ReadText(At("out/fresh.txt")), "new fresh");
    EXPECT_EQ(Count(r.err, "exists. Overwrite? (Yes/No/All)"), c.prompts) << r.err;
    EXPECT_NE(r.out.find("out/newer.txt\n  skipped: the file on disk is newer\n"),
              std::string::npos)
        << r.out;
  }
}

// An archive without modes: an overwritten file keeps its permission bits
// but the write bits, which follow the read-only attribute.
TEST_F(Qxpack, ExtractRestoresReadOnlyAndKeepsOtherModeBits) {
  WriteText(At("ro.txt"), "new");
  chmod(At("ro.txt").c_str(), 0444);
  WriteText(At("rw.txt"), "new");
  ASSERT_EQ(Create({"-q", "-o", "setup", "--no-extension", "ro.txt", "rw.txt"}).exitCode, 0);
  fs::create_directories(At("out"));
  WriteText(At("out/ro.txt"), "old");
  chmod(At("out/ro.txt").c_str(), 0755);
  WriteText(At("out/rw.txt"), "old");
  chmod(At("out/rw.txt").c_str(), 0500);  // read-only on disk, writable in the archive
  qxtest::SetTimes(At("out/ro.txt"), 1, 1);
  qxtest::SetTimes(At("out/rw.txt"), 1, 1);
  ASSERT_EQ(Run({"extract", "-q", "--overwrite=all", "-C", "out", "setup"}).exitCode, 0);
  struct stat st;
  ASSERT_EQ(stat(At("out/ro.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0555u);
  ASSERT_EQ(stat(At("out/rw.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0200, 0200u);
  EXPECT_EQ(st.st_mode & 0100, 0100u);
  EXPECT_EQ(ReadText(At("out/rw.txt")), "new");
}

// --no-modes: the header extension keeps its checks but no modes, so the
// files come out with the default mode less the umask; the read-only
// attribute still clears the write bits. Without it the modes are kept.
TEST_F(Qxpack, NoModesLeavesTheModesOut) {
  WriteText(At("run.sh"), "#!/bin/sh\n");
  chmod(At("run.sh").c_str(), 0750);
  WriteText(At("ro.txt"), "ro");
  chmod(At("ro.txt").c_str(), 0440);
  const mode_t saved = umask(022);
  struct Case {
    bool noModes;
    const char* listed;  // the attributes and mode column of run.sh
    mode_t run;
    mode_t readOnly;
  } cases[] = {{true, " ---A  -  ", 0644, 0444}, {false, " ---A  rwxr-x---  ", 0750, 0440}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.noModes ? "--no-modes" : "modes");
    const std::string out = c.noModes ? "without" : "with";
    // (Stored, so that the sizes differ by the modes alone.)
    std::vector<std::string> create = {"-q", "--store", "-o", out + ".sfx", "run.sh", "ro.txt"};
    if (c.noModes) create.push_back("--no-modes");
    ASSERT_EQ(Create(create).exitCode, 0);
    ToolResult listed = Run({"list", out + ".sfx"});
    EXPECT_NE(listed.out.find("Checks:     CRC-32"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find(c.listed), std::string::npos) << listed.out;
    ASSERT_EQ(Run({"extract", "-q", "-C", out, out + ".sfx"}).exitCode, 0);
    struct stat st;
    ASSERT_EQ(stat(At(out + "/run.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.run);
    ASSERT_EQ(stat(At(out + "/ro.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.readOnly);
  }
  umask(saved);
  // Tag 3 alone is left out: a record header and two bytes a file.
  EXPECT_EQ(fs::file_size(At("with.sfx")) - fs::file_size(At("without.sfx")), 6u + 2 * 2);
}

TEST_F(Qxpack, ExtractWritesNothingThroughSymbolicLinks) {
  qxtest::MakeSampleTree(Dir());
  ASSERT_EQ(Create({"-q", "-o", "setup", "tree"}).exitCode, 0);
  fs::create_directories(At("elsewhere"));
  WriteText(At("victim"), "victim");

  // A link where a folder of the archive goes.
  fs::create_directories(At("out1"));
  fs::create_symlink("../elsewhere", At("out1/tree"));
  ToolResult folder = Run({"extract", "-C", "out1", "setup"});
  EXPECT_EQ(folder.exitCode, 5);
  EXPECT_NE(folder.err.find("out1/tree is a symbolic link; qxpack writes nothing through links"),
            std::string::npos)
      << folder.err;
  EXPECT_TRUE(fs::is_empty(At("elsewhere")));

  // A link where a file of the archive goes.
  fs::create_directories(At("out2/tree"));
  fs::create_symlink("../../victim", At("out2/tree/readme.txt"));
  ToolResult file = Run({"extract", "--overwrite=all", "-C", "out2", "setup"});
  EXPECT_EQ(file.exitCode, 5);
  EXPECT_NE(file.err.find("out2/tree/readme.txt is a symbolic link"), std::string::npos)
      << file.err;
  EXPECT_EQ(ReadText(At("victim")), "victim");
}

// The key and the password asked for on the terminal, three tries each,
// never shown as typed.
TEST_F(Qxpack, AsksForSecretsOnTheTerminalWithoutEcho) {
  WriteText(At("a.txt"), "a");
  ASSERT_EQ(Create({"-q", "-o", "setup", "--key", "s3cretKey", "--password", "pa55word", "a.txt"})
                .exitCode,
            0);
  qxtest::ProcessOptions options;
  options.workingDir = Dir();
  options.terminal = true;
  options.timeoutSeconds = 20;
  options.script = {{"Enter the key of setup: ", "wrongKey\n"},
                    {"Enter the key of setup: ", "s3cretKey\n"},
                    {"Enter the password of setup: ", "pa55word\n"}};
  qxtest::ProcessResult right = qxtest::RunProcess(QX_QXPACK, {"list", "setup"}, options);
  EXPECT_EQ(right.exitCode, 0) << right.output;
  EXPECT_NE(right.output.find("The key is not correct."), std::string::npos) << right.output;
  EXPECT_NE(right.output.find("Protection: key and password"), std::string::npos);
  EXPECT_EQ(right.output.find("s3cretKey"), std::string::npos) << right.output;
  EXPECT_EQ(right.output.find("pa55word"), std::string::npos) << right.output;

  options.script = {{"Enter the key", "a\n"}, {"Enter the key", "b\n"}, {"Enter the key", "c\n"}};
  qxtest::ProcessResult wrong = qxtest::RunProcess(QX_QXPACK, {"test", "setup"}, options);
  EXPECT_EQ(wrong.exitCode, 4) << wrong.output;
  EXPECT_EQ(Count(wrong.output, "The key is not correct."), 3u) << wrong.output;

  // No terminal and no key: a clear message, not a hang.
  ToolResult none = Run({"list", "setup"});
  EXPECT_EQ(none.exitCode, 4);
  EXPECT_NE(none.err.find("setup needs a key and there is no terminal to ask on"),
            std::string::npos)
      << none.err;
  ToolResult badPassword = Run({"list", "--key", "s3cretKey", "--password", "nope", "setup"});
  EXPECT_EQ(badPassword.exitCode, 1);
  EXPECT_NE(badPassword.err.find("the password is not correct"), std::string::npos);
}

}  // namespace
