// SPDX-License-Identifier: BSD-2-Clause
// The commands of qxpack, and the entry that runs one of them.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

namespace qxpack {

// What the program sets that no option does. The shipped qxpack runs with
// these values; a build of it for tests may run with others.
struct Settings {
  // The bytes of create's list of files held in memory; the rest waits in a
  // temporary file without a name beside the output.
  size_t listMemory = size_t{8} << 20;
};

// Runs the command that `arguments` (the command line without the
// program's name) give, and returns the exit code; a failure is printed as
// "qxpack: ..." on standard error.
int Main(const std::vector<std::string>& arguments, const Settings& settings);

int RunCreate(const std::vector<std::string>& arguments, const Settings& settings);
int RunList(const std::vector<std::string>& arguments);
int RunTest(const std::vector<std::string>& arguments);
int RunExtract(const std::vector<std::string>& arguments);

// The help text of a command ("" for the overview).
std::string HelpText(const std::string& command);

}  // namespace qxpack
