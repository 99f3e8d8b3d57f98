// SPDX-License-Identifier: BSD-2-Clause
#include "support/stub_under_test.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "format/format.h"

namespace qxtest {

const char kBanner[] =
    "Quorvel SelfExtractor\r\n"
    "Copyright (C) 2026 the qx developers. Free to use and to pass on unchanged.\r\n";
const char kOverwritePrompt[] = "The file already exists.Overwrite?(Yes/No/All)";

// Reads the whole file through istreambuf_iterator; a file that cannot be opened gives an empty
// vector rather than an error.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Replaces any earlier content, and a failed open or write is not reported.
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The first timeval is the access time and the second the write time, both set to `seconds`; the
// result reports only utimes, not whether the bytes were written.
bool WriteFileWithTime(const std::string& path, const std::vector<uint8_t>& bytes, time_t seconds) {
  WriteFileBytes(path, bytes);
  struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
  return utimes(path.c_str(), times) == 0;
}

StubUnderTest::StubUnderTest() {
  const char* stub = getenv("QX_STUB");
  const char* runner = getenv("QX_STUB_RUNNER");
  const char* emulator = getenv("QX_STUB_EMULATOR");
  const char* locale = getenv("QX_STUB_LOCALE");
  // When QX_STUB is unset, empty or unreadable, stub_ stays empty, so available() is false and no
  // folder or temporary directory is made.
  if (!stub || !*stub || access(stub, R_OK) != 0) return;
  stub_ = stub;
  if (runner) runner_ = runner;
  if (emulator) emulator_ = emulator;
  if (locale) locale_ = locale;
  stubBytes_ = ReadFileBytes(stub_);
  temp_ = std::make_unique<TempDir>();
  folder_ = temp_->path().string();
  // Only for a Windows stub: this entry is appended to every Run's environment and turns off
  // Wine's debug messages.
  if (windows()) environment_ = {"WINEDEBUG=-all"};
}

StubUnderTest::~StubUnderTest() = default;

// Multi-byte fields are read little-endian, since `read` builds the value from the highest byte
// down. Bytes past the end count as 0, so a truncated program header table reads as type 0 instead
// of leaving the buffer.
bool StubUnderTest::staticElf() const {
  const std::vector<uint8_t>& b = stubBytes_;
  if (b.size() < 64 || b[0] != 0x7F || b[1] != 'E' || b[2] != 'L' || b[3] != 'F') return false;
  auto read = [&b](size_t at, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | (at + i < b.size() ? b[at + i] : 0);
    return value;
  };
  const bool wide = b[4] == 2;  // ELFCLASS64
  // Program header table offset, entry size and entry count: 0x20/0x36/0x38 for a 64-bit header,
  // 0x1C/0x2A/0x2C for a 32-bit one.
  const uint64_t table = wide ? read(0x20, 8) : read(0x1C, 4);
  const uint64_t entrySize = read(wide ? 0x36 : 0x2A, 2);
  const uint64_t entries = read(wide ? 0x38 : 0x2C, 2);
  // The first PT_DYNAMIC or PT_INTERP entry makes the stub non-static; zero entries give true.
  for (uint64_t i = 0; i < entries; ++i) {
    const uint64_t type = read(table + i * entrySize, 4);
    if (type == 2 || type == 3) return false;  // PT_DYNAMIC, PT_INTERP
  }
  return true;
}

// Returns the bare file name, which is what Run and Launch take, not the full path.
std::string StubUnderTest::WriteExecutable(const std::string& name,
                                           const std::vector<uint8_t>& bytes) {
  std::string file = windows() ? name + ".exe" : name;
  std::string path = folder_ + "/" + file;
  WriteFileBytes(path, bytes);
  chmod(path.c_str(), 0755);
  return file;
}

std::string StubUnderTest::WriteSelfExtractor(const std::string& name,
                                              const std::vector<uint8_t>& archive) {
  std::vector<uint8_t> bytes = stubBytes_;
  // The trailer's first four bytes record where the archive starts, which is the stub's size. For
  // a 40000-byte stub, base is 40000.
  uint32_t base = static_cast<uint32_t>(bytes.size());
  bytes.insert(bytes.end(), archive.begin(), archive.end());
  uint8_t trailer[kTrailerSize];
  StoreU32(trailer, base);
  bytes.insert(bytes.end(), trailer, trailer + kTrailerSize);
  return WriteExecutable(name, bytes);
}

ProcessResult StubUnderTest::Run(const std::string& file, ProcessOptions options,
                                 const std::string& cwd) {
  options.workingDir = cwd.empty() ? folder_ : folder_ + "/" + cwd;
  options.environment.insert(options.environment.end(), environment_.begin(), environment_.end());
  // Only a bare name run in the test folder itself gets "./" so it names that file; a name with a
  // slash, or a run in `cwd`, is passed as given.
  std::string target = file.find('/') == std::string::npos && cwd.empty() ? "./" + file : file;
  if (windows() && !options.lineEndsAsGiven) {
    // Redirected input on Windows comes from Windows text: "\r\n" line ends.
    std::string input;
    for (size_t i = 0; i < options.input.size(); ++i) {
      // Only a '\n' not already preceded by '\r' gets one, so "a\nb\r\n" becomes "a\r\nb\r\n".
      if (options.input[i] == '\n' && (i == 0 || options.input[i - 1] != '\r')) input += '\r';
      input += options.input[i];
    }
    options.input = input;
  }
  // Wine takes the name as Windows would, from the working folder.
  std::pair<std::string, std::vector<std::string>> launch = Launch(windows() ? file : target);
  // Launch puts the file first among the emulator's arguments, so "-0 argv0" inserted at the front
  // comes before it. argv0 is cleared so it is not applied to the emulator itself.
  if (!emulator_.empty() && !options.argv0.empty()) {
    // Argument 0 as the emulated program sees it.
    launch.second.insert(launch.second.begin(), {"-0", options.argv0});
    options.argv0.clear();
  }
  return RunProcess(launch.first, launch.second, options);
}

std::pair<std::string, std::vector<std::string>> StubUnderTest::Launch(
    const std::string& file, const std::vector<std::string>& arguments) const {
  // A Windows stub goes through runner_ and a Linux stub through emulator_; with neither, the file
  // is started directly with `arguments`.
  const std::string& through = windows() ? runner_ : emulator_;
  if (through.empty()) return {file, arguments};
  std::vector<std::string> all = {file};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return {through, all};
}

std::string StubUnderTest::ShellCommand(const std::string& file) const {
  const std::string& through = windows() ? runner_ : emulator_;
  // Unlike Launch, this always prefixes "./".
  return through.empty() ? "./" + file : through + " ./" + file;
}

std::string StubUnderTest::ListingLine(const std::string& out, const std::string& relative) const {
  // canonical needs `out` to exist. For out "/tmp/x" and relative "sub/b.txt", a Windows stub
  // gives "Z:\tmp\x\sub\b.txt\r\n"; both kinds end in "\r\n".
  std::string root = std::filesystem::canonical(out).string() + "/";
  if (windows()) root = "Z:" + root;  // Wine's drive for the root folder
  return Native(root + relative) + "\r\n";
}

std::string StubUnderTest::Native(std::string path) const {
  for (char& c : path) {
    if (c == '/') c = separator();
  }
  return path;
}

}  // namespace qxtest
