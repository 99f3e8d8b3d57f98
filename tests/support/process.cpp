// SPDX-License-Identifier: BSD-2-Clause
#include "support/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace qxtest {
namespace {

[[noreturn]] void ExecChild(const std::string& program, const std::vector<std::string>& arguments,
                            const ProcessOptions& options) {
  if (!options.workingDir.empty() && chdir(options.workingDir.c_str()) != 0) _exit(127);
  for (int fd : options.closedDescriptors) close(fd);
  for (const std::string& e : options.environment) putenv(strdup(e.c_str()));
  std::vector<char*> argv;
  argv.push_back(strdup(options.argv0.empty() ? program.c_str() : options.argv0.c_str()));
  for (const std::string& a : arguments) argv.push_back(strdup(a.c_str()));
  argv.push_back(nullptr);
  execvp(program.c_str(), argv.data());
  _exit(127);
}

double Now() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Reads everything from `fd` until it closes (or the deadline), typing the
// script's answers into `inputFd` as their cues appear.
// Stops when `fd` closes or, since a helper process (a Wine server, say) may
// hold the output open after the child is gone, when the child has exited
// and nothing more arrives.
void Pump(int fd, int inputFd, pid_t pid, int* status, bool* reaped, const ProcessOptions& options,
          ProcessResult* result) {
  size_t step = 0;
  size_t searchFrom = 0;
  const double deadline = Now() + options.timeoutSeconds;
  for (;;) {
    while (inputFd >= 0 && step < options.script.size()) {
      const auto& [cue, answer] = options.script[step];
      size_t at = cue.empty() ? searchFrom : result->output.find(cue, searchFrom);
      if (at == std::string::npos) break;
      searchFrom = at + cue.size();
      if (cue.empty() && answer.empty()) usleep(200000);
      if (!answer.empty() && write(inputFd, answer.data(), answer.size()) < 0) break;
      ++step;
    }
    double left = deadline - Now();
    if (left <= 0) {
      result->timedOut = true;
      return;
    }
    struct pollfd p = {fd, POLLIN, 0};
    int r = poll(&p, 1, *reaped ? 200 : 50);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) {
      if (*reaped) return;
      if (waitpid(pid, status, WNOHANG) == pid) *reaped = true;
      continue;
    }
    if (r < 0) return;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // closed (EIO on a terminal whose child has gone)
    result->output.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

std::string StripTerminalControls(const std::string& screen) {
  std::string out;
  for (size_t i = 0; i < screen.size(); ++i) {
    // A terminal that turns "\n" into "\r\n" shows the stub's "\r\n" as
    // "\r\r\n".
    if (screen.compare(i, 3, "\r\r\n") == 0) continue;
    if (screen[i] != '\x1b' || i + 1 >= screen.size()) {
      out += screen[i];
      continue;
    }
    char kind = screen[++i];
    if (kind == '[') {  // ESC [ parameters final-byte
      while (i + 1 < screen.size() && !(screen[i + 1] >= '@' && screen[i + 1] <= '~')) ++i;
      ++i;
    } else if (kind == ']') {  // ESC ] text BEL (or ESC \)
      while (i + 1 < screen.size() && screen[i + 1] != '\a' && screen[i + 1] != '\x1b') ++i;
      ++i;
      if (i < screen.size() && screen[i] == '\x1b') ++i;
    }
  }
  return out;
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options) {
  if (!options.runThrough.empty()) {
    std::vector<std::string> all(options.runThrough.begin() + 1, options.runThrough.end());
    all.push_back(program);
    all.insert(all.end(), arguments.begin(), arguments.end());
    ProcessOptions direct = options;
    direct.runThrough.clear();
    return RunProcess(options.runThrough.front(), all, direct);
  }
  ProcessResult result;
  pid_t pid;
  int status = 0;
  bool reaped = false;
  FILE* error = nullptr;
  if (options.terminal) {
    int master;
    struct winsize size = {24, 80, 0, 0};
    pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) return result;
    if (pid == 0) ExecChild(program, arguments, options);
    if (options.onStart) options.onStart(pid);
    Pump(master, master, pid, &status, &reaped, options, &result);
    close(master);
  } else {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return result;
    // Standard error kept apart goes to a file, so that neither output can
    // fill a pipe and stall the other.
    error = options.keepErrorApart ? tmpfile() : nullptr;
    if (options.outputReaderGone) {
      // The child's end leads into a pipe with no reader; the parent's end
      // has no writer left.
      int gone[2];
      if (pipe(gone) != 0) return result;
      close(gone[0]);
      dup2(gone[1], out[1]);
      close(gone[1]);
    }
    pid = fork();
    if (pid < 0) return result;
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      if (error) {
        dup2(fileno(error), 2);
        setsid();
      }
      close(in[0]);
      close(in[1]);
      close(out[0]);
      close(out[1]);
      ExecChild(program, arguments, options);
    }
    close(in[0]);
    close(out[1]);
    signal(SIGPIPE, SIG_IGN);
    if (options.onStart) options.onStart(pid);
    // Inputs of the tests are small: they fit the pipe and are written at once.
    if (!options.input.empty()) {
      ssize_t written = write(in[1], options.input.data(), options.input.size());
      (void)written;
    }
    close(in[1]);
    Pump(out[0], -1, pid, &status, &reaped, options, &result);
    close(out[0]);
  }
  if (result.timedOut && !reaped) kill(pid, SIGKILL);
  while (!reaped && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitCode = ExitCodeOf(status);
  if (error) {
    rewind(error);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, error)) > 0) result.error.append(buffer, n);
    fclose(error);
  }
  return result;
}

}  // namespace qxtest
