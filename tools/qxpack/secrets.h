// SPDX-License-Identifier: BSD-2-Clause
// Keys and passwords: read from a file or the command line, or asked for on
// the terminal without echo.
#pragma once

#include <optional>
#include <string>

#include "command_line.h"

namespace qxpack {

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

// True when there is a terminal to ask a key or password on.
bool HaveTerminal();

}  // namespace qxpack
