// SPDX-License-Identifier: BSD-2-Clause
// What an interruption (SIGINT, SIGTERM, SIGHUP, SIGQUIT) puts right before
// the process ends as the signal ends it: the temporary file being written,
// and the terminal's mode while a secret is typed without echo.
#pragma once

#include <termios.h>

#include <string>

namespace qxpack {

// The temporary file being written (`name` in the folder open as `folder`,
// or AT_FDCWD): removed when qxpack is interrupted, until released once it
// has its final name or is removed.
void HoldTemporary(int folder, const std::string& name);
void ReleaseTemporary();

// The terminal `fd`, whose mode `saved` is put back when qxpack is
// interrupted, until released.
void HoldTerminalMode(int fd, const struct termios& saved);
void ReleaseTerminalMode();

}  // namespace qxpack
