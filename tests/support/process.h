// SPDX-License-Identifier: BSD-2-Clause
// Runs a program as a child process for the end-to-end tests: with a given
// working folder, argument 0, environment additions and standard input,
// through pipes or through a pseudo-terminal, and collects what it printed
// and its exit code.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qxtest {

struct ProcessResult {
  int exitCode = -1;   // exit code, or 128 + signal number
  std::string output;  // standard output (and, on a terminal, the echo)
  std::string error;   // standard error, when kept apart
  bool timedOut = false;
};

struct ProcessOptions {
  std::string workingDir;
  // Replaces argv[0] as the child sees it (empty: the program path).
  std::string argv0;
  std::vector<std::string> environment;  // "NAME=value" additions
  // Pipe mode: all of it is written to standard input, which is then closed.
  std::string input;
  // For a Windows stub (StubUnderTest::Run): `input` goes in as it is, its
  // "\n" line ends not turned into "\r\n".
  bool lineEndsAsGiven = false;
  // Terminal mode: the child runs on a pseudo-terminal. Each step waits until
  // the output so far contains `first` (may be empty), then types `second`;
  // a step with both empty waits a fifth of a second.
  bool terminal = false;
  std::vector<std::pair<std::string, std::string>> script;
  int timeoutSeconds = 60;
  // Pipe mode: standard error goes to ProcessResult::error instead of the
  // test's own, and the child runs in a session of its own, without a
  // controlling terminal (so that a program that asks on /dev/tty finds none).
  bool keepErrorApart = false;
  // Descriptors of the child closed before it starts (0, 1, 2: it starts
  // without that standard descriptor).
  std::vector<int> closedDescriptors;
  // Pipe mode: standard output is a pipe whose reading end is closed before
  // the child starts (a reader that has gone); nothing is collected.
  bool outputReaderGone = false;
  // A program and its arguments that start the child (taskset -c 0, say);
  // empty: the child is started itself.
  std::vector<std::string> runThrough;
  // Called with the child's process id as soon as it runs.
  std::function<void(pid_t)> onStart;
};

// The text of a terminal's output without its control sequences (a console
// emulator such as Wine's writes cursor and colour controls of its own), and
// with the terminal's own "\n" to "\r\n" translation undone.
std::string StripTerminalControls(const std::string& screen);

// Runs `program` with `arguments` (argument 0 excluded).
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options);

}  // namespace qxtest
