// SPDX-License-Identifier: BSD-2-Clause
// What the commands of qxpack share: exit codes and failures, the command
// line, messages, secrets, files, and the progress line.
#pragma once

#include <stdint.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cipher/cipher.h"  // Wipe
#include "format/result.h"

class ArchiveReader;

namespace qxpack {

// Exit codes: the stub's result codes, and two of qxpack's own.
enum ExitCode : int {
  kExitOk = kResultOk,
  kExitPasswordWrong = kResultPasswordWrong,
  kExitUsage = 2,                      // the command line is wrong
  kExitBroken = kResultArchiveBroken,  // the archive is broken (list, test, extract)
  kExitKeyWrong = kResultKeyWrong,     // the key is wrong or was not given
  kExitRefused = 5,  // input the format cannot hold, or an output path not written through
  kExitSystemError = kResultSystemError  // reading or writing a file failed
};

// Ends the command: main() prints "qxpack: <message>" and exits with `code`.
class Failure : public std::runtime_error {
 public:
  Failure(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

[[noreturn]] void Fail(int code, const std::string& message);
// A failed system call on `path`: the message ends with the system's reason.
[[noreturn]] void FailSystem(const std::string& what, const std::string& path);

void Warn(const std::string& message);  // "qxpack: warning: ..." on stderr
void Note(const std::string& message);  // "qxpack: note: ..." on stderr
// -q: from now on Warn and Note print nothing; errors still do.
void SilenceWarnings();

// ---- command line ---------------------------------------------------------

struct OptionDef {
  const char* longName;  // without the dashes
  char shortName;        // 0: none
  bool takesValue;
};

// The options and operands of one command. Options may come before, between
// and after operands; "--" ends them. Values: "--name=value",
// "--name value", "-xvalue", "-x value". A flag given twice is fine; an
// option with a value given twice keeps the last one in `values`, and every
// one in `sequence`.
struct ParsedCommand {
  std::map<std::string, std::string> values;  // by long name; flags map to ""
  std::vector<std::string> operands;
  // Options and operands in the order given: {long name, value} for an
  // option, {"", operand} for an operand.
  std::vector<std::pair<std::string, std::string>> sequence;

  bool Has(const std::string& name) const { return values.count(name) != 0; }
  std::optional<std::string> Value(const std::string& name) const;
  // Every value of an option that may be given more than once, in order.
  std::vector<std::string> All(const std::string& name) const;
};

// Throws Failure(kExitUsage) for an unknown option or a missing value.
ParsedCommand ParseCommand(const std::string& command, const std::vector<std::string>& arguments,
                           const std::vector<OptionDef>& definitions);

// ---- secrets --------------------------------------------------------------

// The text of a key or password file: its content without one line end
// (LF, CR LF or CR) at the very end. A file holding more than one line, or
// starting with a UTF-8 byte-order mark (which no one can type at the
// extractor's prompt), is refused.
std::string ReadSecretFile(const std::string& path, const char* what);

// The key or password that the options name (--key / --key-file, or
// --password / --password-file), with the warning that a secret on the
// command line is visible to other users. Giving both forms is a usage
// error.
std::optional<std::string> SecretFromOptions(const ParsedCommand& c, const char* option,
                                             const char* what);

// Asks on the terminal without echo; nullopt when there is no terminal or
// its input ended.
std::optional<std::string> AskOnTerminal(const std::string& prompt);

// ---- files ----------------------------------------------------------------

// The temporary file being written (`name` in the folder open as `folder`,
// or AT_FDCWD): removed when qxpack is interrupted (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT), until released once it has its final name or is removed.
void HoldTemporary(int folder, const std::string& name);
void ReleaseTemporary();

// Opens a regular file to read (see ReadWholeFile for the flags) and tells
// its size; fails (Failure) when it cannot be opened or is something else.
int OpenRegularFile(const std::string& path, bool keepAccessTime, bool noFollow, uint64_t* size);

// read() of up to `size` bytes, again when interrupted; 0 at the end. Fails
// (Failure) naming `path`.
size_t ReadSome(int fd, uint8_t* buffer, size_t size, const std::string& path);

// The whole content of a regular file. `keepAccessTime` opens it so that
// reading leaves its access time alone where the system allows that;
// `noFollow` refuses a symbolic link.
std::vector<uint8_t> ReadWholeFile(const std::string& path, bool keepAccessTime = false,
                                   bool noFollow = false);

// The folder that holds the running program.
std::string ProgramFolder();

bool StderrIsTerminal();

// "1 file", "3 files".
std::string Counted(uint64_t n, const char* one, const char* many);

// "12 bytes", "1.5 KB", "20.3 MB" (powers of 1000).
std::string HumanSize(uint64_t bytes);
// "2024-05-01 10:00:00" (UTC) for a catalogue time (seconds since 1970,
// read as a signed 32-bit count, as the stub reads it).
std::string FormatTime(uint32_t seconds);

// ---- progress -------------------------------------------------------------

// A line on standard error that shows how much of a long piece of work is
// done: only on a terminal, only once the work has taken half a second, and
// redrawn at most ten times a second. Cleared when it goes.
class Progress {
 public:
  Progress(std::string label, uint64_t total, bool enabled);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void Update(uint64_t done);
  void Add(uint64_t bytes) { Update(done_ + bytes); }
  // Clears the line before other output; the next Update draws it again.
  void Clear();

 private:
  std::string label_;
  uint64_t total_;
  uint64_t done_ = 0;
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

// ---- reading archives -----------------------------------------------------

// A self-extracting file (or an archive alone) read into memory, unlocked
// and with its tables read.
struct OpenedArchive {
  std::vector<uint8_t> bytes;
  std::unique_ptr<ArchiveReader> reader;
  OpenedArchive();
  OpenedArchive(OpenedArchive&&) noexcept;
  ~OpenedArchive();
};

// Reads `path`, proves the key and the password (from the options, or asked
// for on the terminal, three tries each) and reads the catalogue. Fails with
// kExitKeyWrong, kExitPasswordWrong or kExitBroken: ReadArchive, then
// Unlock.
OpenedArchive OpenArchive(const ParsedCommand& c, const std::string& path);

// Reads `path` and finds the archive in it; a malformed header extension or
// a catalogue that does not match its check fails with kExitBroken here,
// before anything is asked for.
OpenedArchive ReadArchive(const std::string& path);

// Proves the key and the password and reads the catalogue of an archive
// that ReadArchive read.
void Unlock(const ParsedCommand& c, const std::string& path, OpenedArchive& opened);

// True when there is a terminal to ask a key or password on.
bool HaveTerminal();

// The options every reading command takes.
extern const std::vector<OptionDef> kSecretOptions;

// ---- commands -------------------------------------------------------------

int RunCreate(const std::vector<std::string>& arguments);
int RunList(const std::vector<std::string>& arguments);
int RunTest(const std::vector<std::string>& arguments);
int RunExtract(const std::vector<std::string>& arguments);

// The help text of a command ("" for the overview).
std::string HelpText(const std::string& command);

}  // namespace qxpack
