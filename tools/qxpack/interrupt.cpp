// SPDX-License-Identifier: BSD-2-Clause
#include "interrupt.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

namespace qxpack {
namespace {

int g_ttyFd = -1;
struct termios g_ttySaved;
volatile sig_atomic_t g_temporaryHeld = 0;
int g_temporaryFolder = AT_FDCWD;
char g_temporaryName[PATH_MAX];

// Restores the saved terminal mode and removes the held temporary file, then puts back the
// signal's default action and raises the signal again, so the process ends with the status that
// signal gives.
void OnInterrupt(int signal) {
  if (g_ttyFd >= 0) tcsetattr(g_ttyFd, TCSAFLUSH, &g_ttySaved);
  if (g_temporaryHeld) unlinkat(g_temporaryFolder, g_temporaryName, 0);
  ::signal(signal, SIG_DFL);
  raise(signal);
}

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

void HoldTemporary(int folder, const std::string& name) {
  InstallInterruptHandlers();
  // The flag is cleared before the name is rewritten and set only after it, so a signal that
  // arrives in between never unlinks a half-copied name; a name too long for the buffer leaves
  // nothing held.
  g_temporaryHeld = 0;
  if (name.size() >= sizeof g_temporaryName) return;
  memcpy(g_temporaryName, name.c_str(), name.size() + 1);
  g_temporaryFolder = folder;
  g_temporaryHeld = 1;
}

void ReleaseTemporary() {
  g_temporaryHeld = 0;
}

void HoldTerminalMode(int fd, const struct termios& saved) {
  InstallInterruptHandlers();
  g_ttySaved = saved;
  g_ttyFd = fd;
}

void ReleaseTerminalMode() {
  g_ttyFd = -1;
}

}  // namespace qxpack
