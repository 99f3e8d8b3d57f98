// SPDX-License-Identifier: BSD-2-Clause
// qxpack's Linux targets (the stub each takes, refused for another
// processor, and the target list shows from the stub's own header), and the
// folders' times and modes: recorded by create (--mtime fixes the times,
// --no-folder-times and --no-modes leave them out), shown by list -l and
// restored by extract.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qxpack/qxpack_test_util.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using qxtest::ToolResult;
using qxtest::WriteText;

// The first bytes of a static ELF program for `machine` (e_machine), enough
// for qxpack to tell what it is built for.
std::string ElfFor(uint16_t machine) {
  // Builds a 64-byte zeroed ELF header with its magic, the 64-bit class, little-endian data and
  // `machine` as e_machine, then appends a few bytes after the header.
  std::string elf(64, '\0');
  elf.replace(0, 4,
              "\x7F"
              "ELF");
  elf[4] = 2;  // 64-bit
  elf[5] = 1;  // little-endian
  // e_machine is the 16-bit little-endian field at offsets 18 and 19, so 183 (0xB7) puts 0xB7 in
  // byte 18 and 0 in byte 19, which list reports as AArch64 below.
  elf[18] = static_cast<char>(machine & 0xFF);
  elf[19] = static_cast<char>(machine >> 8);
  return elf + "a stub's code";
}

// Each test gets its own TempDir, and Run starts the given qxpack there, so relative names such as
// "setup", "a.txt" and "out" resolve inside it.
class TargetsAndFolders : public ::testing::Test {
 protected:
  std::string Dir() const { return dir_.path().string(); }
  std::string At(const std::string& name) const { return Dir() + "/" + name; }

  ToolResult Run(const std::string& qxpack, const std::vector<std::string>& arguments) {
    return qxtest::RunTool(qxpack, arguments, Dir());
  }

  TempDir dir_;
};

TEST_F(TargetsAndFolders, EachLinuxTargetTakesTheStubForItsProcessor) {
  fs::create_directories(At("prefix/bin"));
  fs::create_directories(At("prefix/lib/qx"));
  // qxpack runs from a copy under prefix/bin because it looks for stubs relative to its own
  // location, as the expected error's three paths show.
  const std::string qxpack = At("prefix/bin/qxpack");
  fs::copy_file(QX_QXPACK, qxpack);
  WriteText(At("a.txt"), "a");
  WriteText(At("arm64-stub"), ElfFor(183));
  auto create = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> arguments = {"create", "-q", "-o", "setup"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back("a.txt");
    return Run(qxpack, arguments);
  };

  // No linux-arm64 stub exists yet in any searched place, so create must fail with exit 5 and list
  // each place it looked, in order.
  ToolResult missing = create({"--target", "linux-arm64"});
  EXPECT_EQ(missing.exitCode, 5);
  EXPECT_EQ(missing.err, "qxpack: no linux-arm64 stub found; looked at:\n  " +
                             At("prefix/bin/qxsfx-linux-arm64") + "\n  " +
                             At("prefix/lib/qx/qxsfx-linux-arm64") + "\n  " +
                             At("prefix/share/qx/qxsfx-linux-arm64") +
                             "\nbuild it, or give the stub with --stub FILE\n");

  // The unsuffixed qxsfx serves both "linux" and "linux-x86_64", while the arm64 stub is found
  // only under its suffixed name.
  fs::copy_file(QX_STUB_LINUX, At("prefix/lib/qx/qxsfx"));
  fs::copy_file(At("arm64-stub"), At("prefix/lib/qx/qxsfx-linux-arm64"));
  struct Case {
    std::vector<std::string> options;
    int exitCode;
    std::string shown;  // in list's Stub line, or in the error
  };
  const std::vector<Case> cases = {
      {{}, 0, "Stub:       linux-x86_64 (ELF 64-bit, x86-64)\n"},
      {{"--target", "linux"}, 0, "Stub:       linux-x86_64 (ELF 64-bit, x86-64)\n"},
      // qxsfx is the stub of qxpack's own processor.
      {{"--target", "linux-x86_64"}, 0, "Stub:       linux-x86_64 (ELF 64-bit, x86-64)\n"},
      {{"--target", "linux-arm64"}, 0, "Stub:       linux-arm64 (ELF 64-bit, AArch64)\n"},
      {{"--target", "linux-arm64", "--stub", QX_STUB_LINUX},
       5,
       "is a program for linux-x86_64, not one for the target linux-arm64"},
      {{"--target", "linux-x86_64", "--stub", At("arm64-stub")},
       5,
       "is a program for linux-arm64, not one for the target linux-x86_64"},
      {{"--target", "linux-riscv"}, 2, "give linux, linux-x86_64, linux-arm64 or win32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    // Removing the archive first means a failing case cannot leave an older setup behind for list
    // to read.
    fs::remove(At("setup"));
    const ToolResult r = create(c.options);
    ASSERT_EQ(r.exitCode, c.exitCode) << r.err;
    // For failing cases only the error is checked, and `shown` need only be a substring of it.
    if (c.exitCode != 0) {
      EXPECT_NE(r.err.find(c.shown), std::string::npos) << r.err;
      continue;
    }
    const ToolResult list = Run(qxpack, {"list", "setup"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    EXPECT_NE(list.out.find(c.shown), std::string::npos) << list.out;
  }
}

// The Folders lines of `list -l`: time, mode and path.
std::string FolderLines(const std::string& listing) {
  // The marker "\nFolders:\n" is 10 characters long, so the lines after it start at at + 10; a
  // listing without the marker yields "", which then differs from every expected value.
  const size_t at = listing.find("\nFolders:\n");
  return at == std::string::npos ? "" : listing.substr(at + 10);
}

TEST_F(TargetsAndFolders, FolderTimesAndModesAreRecordedListedAndExtracted) {
  fs::create_directories(At("tree/private/inner"));
  WriteText(At("tree/private/inner/f"), "f");
  ASSERT_EQ(chmod(At("tree/private").c_str(), 0700), 0);
  ASSERT_EQ(chmod(At("tree/private/inner").c_str(), 0750), 0);
  ASSERT_EQ(chmod(At("tree").c_str(), 0755), 0);
  // 1000000000 seconds after the epoch is 2001-09-09 01:46:40 UTC, which list -l then shows for
  // every folder instead of its time on disk.
  const std::string fixed = "--mtime=2001-09-09T01:46:40";  // 1000000000
  struct Case {
    std::vector<std::string> options;
    std::string folders;  // as list -l shows them
  };
  const std::vector<Case> cases = {
      {{fixed},
       "  2001-09-09 01:46:40  rwxr-xr-x  tree/\n"
       "  2001-09-09 01:46:40  rwx------  tree/private/\n"
       "  2001-09-09 01:46:40  rwxr-x---  tree/private/inner/\n"},
      {{fixed, "--no-modes"},
       "  2001-09-09 01:46:40  -          tree/\n"
       "  2001-09-09 01:46:40  -          tree/private/\n"
       "  2001-09-09 01:46:40  -          tree/private/inner/\n"},
      {{fixed, "--no-folder-times"},
       "  -                    rwxr-xr-x  tree/\n"
       "  -                    rwx------  tree/private/\n"
       "  -                    rwxr-x---  tree/private/inner/\n"},
      {{fixed, "--no-folder-times", "--no-modes"},
       "  -                    -          tree/\n"
       "  -                    -          tree/private/\n"
       "  -                    -          tree/private/inner/\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    std::vector<std::string> arguments = {"create", "-q", "-o", "setup"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back("tree");
    ASSERT_EQ(Run(QX_QXPACK, arguments).exitCode, 0);
    const ToolResult list = Run(QX_QXPACK, {"list", "-l", "setup"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(FolderLines(list.out), c.folders);
    // Option counts are 1, 2, 2 and 3, so only the last case, with both --no options, records
    // neither times nor modes, and the note must be absent only there.
    const bool recorded = c.options.size() < 3;
    EXPECT_EQ(list.out.find("folders' times and modes") != std::string::npos, recorded);
  }

  // extract restores them as the stub does, the umask taken away.
  ASSERT_EQ(Run(QX_QXPACK, {"create", "-q", "-o", "setup", fixed, "tree"}).exitCode, 0);
  // extract inherits this umask, so each restored mode is the recorded mode with 027 removed:
  // tree's 0755 becomes 0750, while private's 0700 and inner's 0750 are unchanged. The umask is
  // restored at once so later steps in this process keep the old one.
  const mode_t saved = umask(027);
  const ToolResult extracted = Run(QX_QXPACK, {"extract", "-q", "-C", "out", "setup"});
  umask(saved);
  ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
  for (const auto& [path, mode] : std::vector<std::pair<std::string, mode_t>>{
           {"out/tree", 0750}, {"out/tree/private", 0700}, {"out/tree/private/inner", 0750}}) {
    struct stat st;
    ASSERT_EQ(stat(At(path).c_str(), &st), 0) << path;
    // Masking with 07777 drops the file-type bits and leaves only the permission, setuid, setgid
    // and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, mode) << path;
    // Each folder's time must be the fixed --mtime value, not the time extract ran.
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000) << path;
  }
}

}  // namespace
