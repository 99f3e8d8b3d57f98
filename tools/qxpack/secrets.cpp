// SPDX-License-Identifier: BSD-2-Clause
#include "secrets.h"

#include "cipher/cipher.h"  // Wipe
#include "failure.h"
#include "host/host.h"

namespace qxpack {

std::string ReadSecretFile(const std::string& path, const char* what) {
  // Any file that can be read: a pipe such as <(command) or /dev/stdin too.
  const host::File file = host::OpenRead(path);
  if (!file.valid()) FailSystem(std::string("cannot open the ") + what + " file", path);
  std::string text;
  uint8_t buffer[512];
  for (;;) {
    size_t n = 0;
    if (!host::Read(file, buffer, sizeof buffer, &n)) {
      FailSystem(std::string("cannot read the ") + what + " file", path);
    }
    if (n == 0) break;
    text.append(reinterpret_cast<const char*>(buffer), n);
    // The size is checked after each piece, so reading stops soon after 4096 bytes instead of
    // draining an endless pipe.
    if (text.size() > 4096) {
      Fail(kExitRefused, std::string("the ") + what + " file " + path + " is larger than any " +
                             what + " can be");
    }
  }
  // The stack buffer held the last bytes of the secret.
  Wipe(buffer, sizeof buffer);
  // compare on a text shorter than three bytes simply returns nonzero, so one- or two-byte files
  // pass this check.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    Wipe(text.data(), text.size());
    Fail(kExitRefused, std::string("the ") + what + " file " + path +
                           " starts with a UTF-8 byte-order mark, which no one can type at the "
                           "extractor's prompt; save it without one");
  }
  // A trailing LF and then a trailing CR are each removed once: "pw\r\n", "pw\n" and "pw\r" all
  // give "pw", while "pw\n\n" keeps a line end and is refused below.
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
  // For example, option "key" also looks for "key-file".
  const std::string fileName = inlineName + "-file";
  if (c.Has(inlineName) && c.Has(fileName)) {
    Fail(kExitUsage, "give either --" + inlineName + " or --" + fileName + ", not both");
  }
  if (c.Has(inlineName)) {
    Warn(std::string("a ") + what + " given with --" + inlineName +
         " can be seen by other users of this machine (in the list of running processes); "
         "--" +
         fileName + " FILE keeps it out of sight");
    // The inline value is still used after the warning.
    return c.Value(inlineName);
  }
  if (c.Has(fileName)) return ReadSecretFile(*c.Value(fileName), what);
  return std::nullopt;
}

std::optional<std::string> AskOnTerminal(const std::string& prompt) {
  return host::AskWithoutEcho(prompt);
}

bool HaveTerminal() {
  return host::HaveTerminal();
}

}  // namespace qxpack
