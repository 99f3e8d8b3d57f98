// SPDX-License-Identifier: BSD-2-Clause
// The stub the end-to-end tests run: the Linux stub, or a Windows stub run
// under Wine, chosen by the environment that CTest sets:
//   QX_STUB           path of the stub executable
//   QX_STUB_RUNNER    program that runs a Windows stub (Wine; empty: the stub
//                     is a Linux program)
//   QX_STUB_EMULATOR  program that runs a Linux stub built for another
//                     processor (qemu-i386 for the 32-bit build; empty: run
//                     it directly)
//   QX_STUB_LOCALE    a double-byte locale to run the stub in, where the
//                     tests ask for one (Wine takes the Windows code page
//                     from it: ja_JP.UTF-8 gives 932)
// Each test works in a fresh folder of its own.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace qxtest {

class StubUnderTest {
 public:
  StubUnderTest();
  ~StubUnderTest();

  bool available() const { return !stub_.empty(); }
  bool windows() const { return !runner_.empty(); }
  // The native path separator of the stub's listing lines.
  char separator() const { return windows() ? '\\' : '/'; }
  const std::string& folder() const { return folder_; }
  const std::vector<uint8_t>& stubBytes() const { return stubBytes_; }

  // Writes stub + archive + trailer into the test folder as `name` (".exe"
  // is appended for Windows) and returns the file's name.
  std::string WriteSelfExtractor(const std::string& name, const std::vector<uint8_t>& archive);
  // Writes arbitrary bytes as an executable file of the test folder.
  std::string WriteExecutable(const std::string& name, const std::vector<uint8_t>& bytes);

  // Runs `file` (a name in the test folder) with the working folder `cwd`
  // (relative to the test folder; empty: the test folder itself). For a
  // Windows stub, "\n" line ends of piped input become "\r\n", as in Windows
  // text.
  ProcessResult Run(const std::string& file, ProcessOptions options, const std::string& cwd = "");

  // Text with "\n" replaced by the native separator of listing lines.
  std::string Native(std::string path) const;

  // The listing line the stub writes for `relative` ('/' between its
  // components) extracted in the folder `out`.
  std::string ListingLine(const std::string& out, const std::string& relative) const;

  // The program and arguments that start `file` (a path from the working
  // folder) with `arguments`: through Wine or the emulator where there is
  // one.
  std::pair<std::string, std::vector<std::string>> Launch(
      const std::string& file, const std::vector<std::string>& arguments = {}) const;
  // The same as a command for /bin/sh.
  std::string ShellCommand(const std::string& file) const;

  const std::string& locale() const { return locale_; }

  // Whether the stub is an ELF program that needs no dynamic loader and no
  // shared library (the Linux stub linked statically against musl).
  bool staticElf() const;

 private:
  std::string stub_;
  std::string runner_;
  std::string emulator_;
  std::string locale_;
  std::vector<uint8_t> stubBytes_;
  std::unique_ptr<TempDir> temp_;
  std::string folder_;
  std::vector<std::string> environment_;
};

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// Writes `bytes` as the file `path` and gives it the time of last access and
// write `seconds` (since 1970). False when the time could not be set.
bool WriteFileWithTime(const std::string& path, const std::vector<uint8_t>& bytes, time_t seconds);

// The banner every run begins with.
extern const char kBanner[];
// The question before an existing file is overwritten.
extern const char kOverwritePrompt[];
// The exit status of a Windows stub ended by Ctrl+C (or Ctrl+Break, or its
// console closed) as Wine hands it on: the low byte of
// STATUS_CONTROL_C_EXIT (0xC000013A).
constexpr int kControlCExit = 0x3A;

}  // namespace qxtest
