// SPDX-License-Identifier: BSD-2-Clause
#include "common.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <span>

#include "toolkit/reader.h"

namespace qxpack {

void Fail(int code, const std::string& message) {
  throw Failure(code, message);
}

// errno is saved first, since building the message can change it.
void FailSystem(const std::string& what, const std::string& path) {
  const int error = errno;
  Fail(kExitSystemError, what + " " + path + ": " + strerror(error));
}

namespace {
// Set only by SilenceWarnings and never cleared, so silence lasts for the rest of the process.
bool g_silent = false;
}  // namespace

void SilenceWarnings() {
  g_silent = true;
}

void Warn(const std::string& message) {
  if (!g_silent) fprintf(stderr, "qxpack: warning: %s\n", message.c_str());
}

void Note(const std::string& message) {
  if (!g_silent) fprintf(stderr, "qxpack: note: %s\n", message.c_str());
}

// ---- command line ---------------------------------------------------------

std::optional<std::string> ParsedCommand::Value(const std::string& name) const {
  // Returns a copy of the stored value, which for a repeated option is the last one given.
  auto found = values.find(name);
  if (found == values.end()) return std::nullopt;
  return found->second;
}

std::vector<std::string> ParsedCommand::All(const std::string& name) const {
  std::vector<std::string> all;
  // Operands are stored with an empty name, so All("") yields the operands in order.
  for (const auto& [option, value] : sequence) {
    if (option == name) all.push_back(value);
  }
  return all;
}

ParsedCommand ParseCommand(const std::string& command, const std::vector<std::string>& arguments,
                           const std::vector<OptionDef>& definitions) {
  // Fail throws, so the checks below never fall through to use a null definition or read past the
  // arguments.
  auto usage = [&](const std::string& message) {
    Fail(kExitUsage, command + ": " + message + " (see qxpack " + command + " --help)");
  };
  auto definitionByLong = [&](const std::string& name) -> const OptionDef* {
    for (const OptionDef& s : definitions) {
      if (name == s.longName) return &s;
    }
    return nullptr;
  };
  auto definitionByShort = [&](char name) -> const OptionDef* {
    for (const OptionDef& s : definitions) {
      if (s.shortName != 0 && s.shortName == name) return &s;
    }
    return nullptr;
  };

  ParsedCommand parsed;
  auto set = [&parsed](const std::string& name, const std::string& value) {
    parsed.values[name] = value;
    parsed.sequence.emplace_back(name, value);
  };
  bool optionsEnded = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    // Arguments after "--", a lone "-" and anything not starting with '-' are operands.
    if (optionsEnded || a.size() < 2 || a[0] != '-') {
      parsed.operands.push_back(a);
      parsed.sequence.emplace_back("", a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    if (a[1] == '-') {
      const size_t equals = a.find('=');
      const std::string name =
          a.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
      const OptionDef* definition = definitionByLong(name);
      if (!definition) usage("unknown option --" + name);
      if (!definition->takesValue) {
        if (equals != std::string::npos) usage("--" + name + " takes no value");
        set(name, "");
      } else if (equals != std::string::npos) {
        set(name, a.substr(equals + 1));
      } else {
        if (i + 1 == arguments.size()) usage("--" + name + " needs a value");
        set(name, arguments[++i]);
      }
      continue;
    }
    // One or more short options: "-qv", "-oFILE", "-o FILE".
    for (size_t k = 1; k < a.size(); ++k) {
      const OptionDef* definition = definitionByShort(a[k]);
      if (!definition) usage(std::string("unknown option -") + a[k]);
      if (!definition->takesValue) {
        set(definition->longName, "");
        continue;
      }
      if (k + 1 < a.size()) {
        set(definition->longName, a.substr(k + 1));
      } else {
        if (i + 1 == arguments.size()) usage(std::string("-") + a[k] + " needs a value");
        set(definition->longName, arguments[++i]);
      }
      break;
    }
  }
  return parsed;
}

// ---- secrets --------------------------------------------------------------

std::string ReadSecretFile(const std::string& path, const char* what) {
  // Any file that can be read: a pipe such as <(command) or /dev/stdin too.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // open on a pipe or /dev/stdin works as well, so the file may have no size to check beforehand.
  if (fd < 0) FailSystem(std::string("cannot open the ") + what + " file", path);
  std::string text;
  char buffer[512];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried rather than treated as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      close(fd);
      errno = error;
      FailSystem(std::string("cannot read the ") + what + " file", path);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    // The check runs after each chunk of at most 512 bytes, so reading stops soon after the text
    // passes 4096 bytes instead of reading an endless pipe.
    if (text.size() > 4096) {
      close(fd);
      Fail(kExitRefused, std::string("the ") + what + " file " + path + " is larger than any " +
                             what + " can be");
    }
  }
  close(fd);
  // The stack buffer held secret bytes, so it is wiped before it goes out of scope.
  Wipe(buffer, sizeof buffer);
  // The text is wiped before failing because the exception unwinds past it.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    Wipe(text.data(), text.size());
    Fail(kExitRefused, std::string("the ") + what + " file " + path +
                           " starts with a UTF-8 byte-order mark, which no one can type at the "
                           "extractor's prompt; save it without one");
  }
  // One LF is stripped, then one CR: "abc\r\n" and "abc\r" give "abc", while "abc\n\n" keeps
  // "abc\n" and is refused below.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (text.find_first_of("\r\n") != std::string::npos) {
    Fail(kExitRefused, std::string("the ") + what + " file " + path +
                           " holds more than one line; a " + what + " is one line");
  }
  return text;
}

std::optional<std::string> SecretFromOptions(const ParsedCommand& c, const char* option,
                                             const char* what) {
  // The file option's name is derived from the inline one, so "key" pairs with "key-file".
  const std::string inlineName = option;
  const std::string fileName = inlineName + "-file";
  if (c.Has(inlineName) && c.Has(fileName)) {
    Fail(kExitUsage, "give either --" + inlineName + " or --" + fileName + ", not both");
  }
  if (c.Has(inlineName)) {
    Warn(std::string("a ") + what + " given with --" + inlineName +
         " can be seen by other users of this machine (in the list of running processes); "
         "--" +
         fileName + " FILE keeps it out of sight");
    return c.Value(inlineName);
  }
  // Has was true, so Value holds a value here.
  if (c.Has(fileName)) return ReadSecretFile(*c.Value(fileName), what);
  return std::nullopt;
}

namespace {

// What an interruption (SIGINT, SIGTERM, SIGHUP, SIGQUIT) puts right before
// the process ends as the signal ends it: the terminal's mode while a secret
// is typed, and the temporary file being written.
int g_ttyFd = -1;
// These globals are shared with OnInterrupt. The handler reads them, so the name is kept in a
// fixed array rather than in a std::string.
struct termios g_ttySaved;
volatile sig_atomic_t g_temporaryHeld = 0;
int g_temporaryFolder = AT_FDCWD;
char g_temporaryName[PATH_MAX];

// Restores the terminal and removes the held temporary file, then resets the signal to its default
// and raises it again. The process thus ends with that signal's status, as it would without the
// handler.
void OnInterrupt(int signal) {
  if (g_ttyFd >= 0) tcsetattr(g_ttyFd, TCSAFLUSH, &g_ttySaved);
  if (g_temporaryHeld) unlinkat(g_temporaryFolder, g_temporaryName, 0);
  ::signal(signal, SIG_DFL);
  raise(signal);
}

// The handlers are installed at most once per process, whichever of HoldTemporary or AskOnTerminal
// comes first.
void InstallInterruptHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(s, &action, nullptr);
  }
}

}  // namespace

// The held flag is cleared before the name is copied, so a signal arriving mid-copy never unlinks
// a partial name. A name too long for the buffer leaves nothing held.
void HoldTemporary(int folder, const std::string& name) {
  InstallInterruptHandlers();
  g_temporaryHeld = 0;
  if (name.size() >= sizeof g_temporaryName) return;
  memcpy(g_temporaryName, name.c_str(), name.size() + 1);
  g_temporaryFolder = folder;
  g_temporaryHeld = 1;
}

void ReleaseTemporary() {
  g_temporaryHeld = 0;
}

std::optional<std::string> AskOnTerminal(const std::string& prompt) {
  // /dev/tty is used rather than standard input and output, so prompting works while those are
  // redirected.
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct termios saved;
  // When the terminal mode cannot be read, echo is left on and nothing is registered for
  // restoring.
  const bool haveMode = tcgetattr(fd, &saved) == 0;
  if (haveMode) {
    InstallInterruptHandlers();
    g_ttySaved = saved;
    g_ttyFd = fd;
    struct termios quiet = saved;
    // ECHO is turned off to hide the secret, and ECHONL keeps the Enter visible so the next output
    // starts on a new line.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  ssize_t ignored = write(fd, prompt.data(), prompt.size());
  (void)ignored;
  std::string line;
  bool ended = true;
  char c;
  // Reads one byte at a time so nothing past the newline is consumed. Bytes beyond 4096 are read
  // but dropped.
  while (read(fd, &c, 1) == 1) {
    if (c == '\n') {
      ended = false;
      break;
    }
    if (line.size() < 4096) line.push_back(c);
  }
  if (haveMode) {
    tcsetattr(fd, TCSAFLUSH, &saved);
    g_ttyFd = -1;
  }
  close(fd);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // ended means input stopped without a newline. An empty line there gives nullopt, while Enter on
  // an empty line gives "".
  if (ended && line.empty()) return std::nullopt;
  return line;
}

// ---- files ----------------------------------------------------------------

int OpenRegularFile(const std::string& path, bool keepAccessTime, bool noFollow, uint64_t* size) {
  int flags = O_RDONLY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0);
  int fd = -1;
#ifdef O_NOATIME
  // Allowed for the file's owner only; anyone else reads it the usual way.
  if (keepAccessTime) fd = open(path.c_str(), flags | O_NOATIME);
#endif
  if (fd < 0) fd = open(path.c_str(), flags);
  if (fd < 0) FailSystem("cannot open", path);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    FailSystem("cannot read", path);
  }
  // fstat on the open descriptor checks the very file that will be read, not a path that could
  // change in between.
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    Fail(kExitRefused, path + " is not a regular file");
  }
  *size = static_cast<uint64_t>(st.st_size);
  return fd;
}

size_t ReadSome(int fd, uint8_t* buffer, size_t size, const std::string& path) {
  for (;;) {
    const ssize_t n = read(fd, buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) FailSystem("cannot read", path);
  }
}

// The size only sizes the reservation. Reading continues until read returns 0, so a file that
// grows or shrinks meanwhile is still read to its end.
std::vector<uint8_t> ReadWholeFile(const std::string& path, bool keepAccessTime, bool noFollow) {
  uint64_t size = 0;
  const int fd = OpenRegularFile(path, keepAccessTime, noFollow, &size);
  std::vector<uint8_t> bytes;
  try {
    bytes.reserve(static_cast<size_t>(size));
    uint8_t buffer[1 << 16];
    while (const size_t n = ReadSome(fd, buffer, sizeof buffer, path)) {
      bytes.insert(bytes.end(), buffer, buffer + n);
    }
  } catch (...) {
    close(fd);
    throw;
  }
  close(fd);
  return bytes;
}

std::string ProgramFolder() {
  char path[PATH_MAX];
  // readlink does not add a terminating NUL, so the string is built from the returned length.
  // "/prog" gives "/", and a failure or a path without a slash gives ".".
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string self(path, static_cast<size_t>(n));
  const size_t slash = self.rfind('/');
  return slash == std::string::npos ? "." : self.substr(0, slash == 0 ? 1 : slash);
}

bool StderrIsTerminal() {
  return isatty(2) != 0;
}

std::string Counted(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string HumanSize(uint64_t bytes) {
  // Below 1000 the exact count is shown. Otherwise the value is divided by 1000 until it is below
  // 1000 or reaches TB, e.g. 1500000 becomes 1500 KB, then "1.5 MB".
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  const char* const units[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1000.0;
  int unit = 0;
  while (value >= 1000.0 && unit < 3) {
    value /= 1000.0;
    ++unit;
  }
  char text[32];
  snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

std::string FormatTime(uint32_t seconds) {
  // The 32-bit value is read as signed, so 0xFFFFFFFF becomes -1 and formats as 1969-12-31
  // 23:59:59.
  const time_t t = static_cast<time_t>(static_cast<int32_t>(seconds));
  struct tm utc;
  if (!gmtime_r(&t, &utc)) return "?";
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  return text;
}

// ---- progress -------------------------------------------------------------

Progress::Progress(std::string label, uint64_t total, bool enabled)
    : label_(std::move(label)),
      total_(total),
      enabled_(enabled && StderrIsTerminal()),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

// The destructor clears the line, so a Progress that goes out of scope, also through an exception,
// leaves no half-drawn line.
Progress::~Progress() {
  Clear();
}

void Progress::Update(uint64_t done) {
  // done_ is recorded even when drawing is disabled, so Add keeps accumulating correctly.
  done_ = done;
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - start_ < std::chrono::milliseconds(500)) return;
  if (shown_ && now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  // done is capped at total, so 250 of 1000 shows 25 and 1200 of 1000 shows 100. A total of 0
  // always shows 100.
  const unsigned percent =
      total_ == 0 ? 100 : static_cast<unsigned>(std::min<uint64_t>(done, total_) * 100 / total_);
  // "\r" returns to the start of the line and "\033[K" erases what an earlier, longer line left.
  fprintf(stderr, "\rqxpack: %s %3u%% (%s of %s)\033[K", label_.c_str(), percent,
          HumanSize(done).c_str(), HumanSize(total_).c_str());
  fflush(stderr);
  shown_ = true;
}

void Progress::Clear() {
  if (!shown_) return;
  fputs("\r\033[K", stderr);
  fflush(stderr);
  shown_ = false;
}

// ---- reading archives -----------------------------------------------------

const std::vector<OptionDef> kSecretOptions = {
    {"key", 0, true},
    {"key-file", 0, true},
    {"password", 0, true},
    {"password-file", 0, true},
};

// The special members are defaulted here, where ArchiveReader is a complete type, because the
// header only declares it and unique_ptr needs it complete to destroy it.
OpenedArchive::OpenedArchive() = default;
OpenedArchive::OpenedArchive(OpenedArchive&&) noexcept = default;
OpenedArchive::~OpenedArchive() = default;

namespace {

// Proves a secret: the one from the options, or up to three typed on the
// terminal.
template <typename Try>
void Prove(const ParsedCommand& c, const std::string& path, const char* option, const char* what,
           int wrongCode, Try attempt) {
  // A secret given by option gets exactly one try; when it is wrong, the command fails without
  // prompting.
  if (std::optional<std::string> given = SecretFromOptions(c, option, what)) {
    const bool right = attempt(*given);
    Wipe(given->data(), given->size());
    if (!right) Fail(wrongCode, std::string("the ") + what + " is not correct");
    return;
  }
  for (int round = 0; round < 3; ++round) {
    std::optional<std::string> typed =
        AskOnTerminal(std::string("Enter the ") + what + " of " + path + ": ");
    // No terminal, or input ended at the prompt, fails at once rather than using up the three
    // rounds.
    if (!typed) {
      Fail(wrongCode, path + " needs a " + what + " and there is no terminal to ask on: give --" +
                          option + "-file FILE");
    }
    const bool right = attempt(*typed);
    Wipe(typed->data(), typed->size());
    if (right) return;
    fprintf(stderr, "The %s is not correct.\n", what);
  }
  Fail(wrongCode, std::string("the ") + what + " is not correct");
}

}  // namespace

bool HaveTerminal() {
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

OpenedArchive ReadArchive(const std::string& path) {
  OpenedArchive opened;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) FailSystem("cannot open", path);
  // Only regular files are size-checked here. Anything else reaches ReadWholeFile, which refuses
  // it.
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > 0xFFFFFFFFull) {
    Fail(kExitBroken, path + " is 4 GiB or larger; no self-extracting file is");
  }
  opened.bytes = ReadWholeFile(path);
  try {
    // The reader views opened.bytes, so that vector must outlive the reader and must not be
    // changed.
    opened.reader = std::make_unique<ArchiveReader>(std::span<const uint8_t>(opened.bytes));
  } catch (const ArchiveBroken& e) {
    Fail(kExitBroken, path + ": " + e.what());
  }
  return opened;
}

OpenedArchive OpenArchive(const ParsedCommand& c, const std::string& path) {
  OpenedArchive opened = ReadArchive(path);
  Unlock(c, path, opened);
  return opened;
}

// The order matters: the key is proved before names are read, and the password is proved before
// the tables are read. A broken archive at any step becomes kExitBroken.
void Unlock(const ParsedCommand& c, const std::string& path, OpenedArchive& opened) {
  try {
    ArchiveReader& reader = *opened.reader;
    if (reader.keyEncrypted()) {
      Prove(c, path, "key", "key", kExitKeyWrong, [&](const std::string& key) {
        // A longer key is only warned about; TryKey still decides whether it is correct.
        if (key.size() > 16) Warn("only the first 16 bytes of a key count");
        return reader.TryKey(key);
      });
    }
    reader.ReadNames();
    if (reader.hasPassword()) {
      Prove(c, path, "password", "password", kExitPasswordWrong,
            [&](const std::string& password) { return reader.TryPassword(password); });
    }
    reader.ReadTables();
  } catch (const ArchiveBroken& e) {
    Fail(kExitBroken, path + ": " + e.what());
  }
}

}  // namespace qxpack
