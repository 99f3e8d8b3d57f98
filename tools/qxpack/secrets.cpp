// SPDX-License-Identifier: BSD-2-Clause
#include "secrets.h"

#include <errno.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "cipher/cipher.h"  // Wipe
#include "failure.h"
#include "interrupt.h"

namespace qxpack {

std::string ReadSecretFile(const std::string& path, const char* what) {
  // Any file that can be read: a pipe such as <(command) or /dev/stdin too.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) FailSystem(std::string("cannot open the ") + what + " file", path);
  std::string text;
  char buffer[512];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      close(fd);
      errno = error;
      FailSystem(std::string("cannot read the ") + what + " file", path);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > 4096) {
      close(fd);
      Fail(kExitRefused, std::string("the ") + what + " file " + path + " is larger than any " +
                             what + " can be");
    }
  }
  close(fd);
  Wipe(buffer, sizeof buffer);
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    Wipe(text.data(), text.size());
    Fail(kExitRefused, std::string("the ") + what + " file " + path +
                           " starts with a UTF-8 byte-order mark, which no one can type at the "
                           "extractor's prompt; save it without one");
  }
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
  if (c.Has(fileName)) return ReadSecretFile(*c.Value(fileName), what);
  return std::nullopt;
}

std::optional<std::string> AskOnTerminal(const std::string& prompt) {
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct termios saved;
  const bool haveMode = tcgetattr(fd, &saved) == 0;
  if (haveMode) {
    HoldTerminalMode(fd, saved);
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  ssize_t ignored = write(fd, prompt.data(), prompt.size());
  (void)ignored;
  std::string line;
  bool ended = true;
  char c;
  while (read(fd, &c, 1) == 1) {
    if (c == '\n') {
      ended = false;
      break;
    }
    if (line.size() < 4096) line.push_back(c);
  }
  if (haveMode) {
    tcsetattr(fd, TCSAFLUSH, &saved);
    ReleaseTerminalMode();
  }
  close(fd);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (ended && line.empty()) return std::nullopt;
  return line;
}

bool HaveTerminal() {
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace qxpack
