// SPDX-License-Identifier: BSD-2-Clause
// The entry of qxpack: the command the command line names, and how a
// failure ends it.
#include <stdio.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands.h"
#include "failure.h"
#include "toolkit/reader.h"

namespace qxpack {
namespace {

// Run picks the command by its first argument and hands the remaining arguments on; only create
// also gets the settings.
int Run(const std::vector<std::string>& arguments, const Settings& settings) {
  // With no arguments at all, the help goes to stderr and the exit is a usage error.
  if (arguments.empty()) {
    fputs(HelpText("").c_str(), stderr);
    return kExitUsage;
  }
  const std::string& command = arguments[0];
  const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
  if (command == "create") return RunCreate(rest, settings);
  if (command == "list") return RunList(rest);
  if (command == "test") return RunTest(rest);
  if (command == "extract") return RunExtract(rest);
  if (command == "-h" || command == "--help" || command == "help") {
    // A word after help chooses the topic: "qxpack help extract" gives HelpText("extract").
    fputs(HelpText(rest.empty() ? "" : rest[0]).c_str(), stdout);
    return kExitOk;
  }
  if (command == "-V" || command == "--version") {
    printf("qxpack %s\n", QXPACK_VERSION);
    return kExitOk;
  }
  // Run has no return after this, so Fail must not come back; Main prints its message and ends
  // with the usage code.
  Fail(kExitUsage, "unknown command \"" + command + "\" (see qxpack --help)");
}

}  // namespace

int Main(const std::vector<std::string>& arguments, const Settings& settings) {
  try {
    return Run(arguments, settings);
  } catch (const Failure& e) {
    // Flushing stdout first puts the output printed so far ahead of the error message when both go
    // to one terminal.
    fflush(stdout);
    fprintf(stderr, "qxpack: %s\n", e.what());
    return e.code();
  } catch (const ArchiveBroken& e) {
    fflush(stdout);
    fprintf(stderr, "qxpack: the archive is broken: %s\n", e.what());
    return kExitBroken;
  } catch (const std::bad_alloc&) {
    fflush(stdout);
    fprintf(stderr, "qxpack: out of memory\n");
    return kExitSystemError;
  } catch (const std::exception& e) {
    fflush(stdout);
    fprintf(stderr, "qxpack: %s\n", e.what());
    return kExitSystemError;
  }
}

}  // namespace qxpack
