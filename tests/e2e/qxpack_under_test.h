// SPDX-License-Identifier: BSD-2-Clause
// The qxpack the end-to-end tests run: the host build's (QX_QXPACK), or
// another one that the environment names, such as qxpack.exe under Wine:
//   QX_QXPACK_EXE         the program
//   QX_QXPACK_RUNNER      what runs it (Wine's loader; empty: run it directly)
//   QX_QXPACK_WINEPREFIX  the Wine prefix it runs in
// A Windows qxpack ends its lines with CR LF; the tests see LF.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qxpack/qxpack_test_util.h"

namespace qxtest {

// Whether the qxpack under test is another one than the host build's.
inline bool OtherQxpack() {
  const char* exe = getenv("QX_QXPACK_EXE");
  return exe && *exe;
}

inline std::string WithoutCarriageReturns(std::string text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

// Wine sets a file's access time when it is read, even where Windows would
// keep it (qxpack asks it to): a file packed by qxpack.exe under Wine
// comes out with the access time it had, and the file packed has a newer
// one. A picture of a tree to compare across packing leaves access times
// out under Wine.
inline std::map<std::string, TreeEntry> PackedPicture(const std::string& root) {
  auto picture = Picture(root);
  if (OtherQxpack()) {
    for (auto& [path, entry] : picture) entry.accessTime = 0;
  }
  return picture;
}

// Gives every file below `root` the access time `seconds`, its write time
// kept.
inline void SetAccessTimes(const std::string& root, time_t seconds) {
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const struct timespec times[2] = {{seconds, 0}, {0, UTIME_OMIT}};
    utimensat(AT_FDCWD, e.path().c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
}

// The program, arguments and environment that start the qxpack under test
// with `arguments` (`host`: the host build's).
struct QxpackLaunch {
  std::string program;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
};

inline QxpackLaunch LaunchQxpack(const std::string& host,
                                 const std::vector<std::string>& arguments) {
  if (!OtherQxpack()) return {host, arguments, {}};
  QxpackLaunch launch{getenv("QX_QXPACK_EXE"), arguments, {"WINEDEBUG=-all"}};
  if (const char* prefix = getenv("QX_QXPACK_WINEPREFIX"); prefix && *prefix) {
    launch.environment.push_back(std::string("WINEPREFIX=") + prefix);
  }
  if (const char* runner = getenv("QX_QXPACK_RUNNER"); runner && *runner) {
    launch.arguments.insert(launch.arguments.begin(), launch.program);
    launch.program = runner;
  }
  return launch;
}

// Runs the qxpack under test with `arguments` in `folder`.
inline ToolResult RunQxpack(const std::string& host, const std::vector<std::string>& arguments,
                            const std::string& folder, const std::string& input = "") {
  const QxpackLaunch launch = LaunchQxpack(host, arguments);
  ToolResult r = RunTool(launch.program, launch.arguments, folder, input, launch.environment);
  r.out = WithoutCarriageReturns(r.out);
  r.err = WithoutCarriageReturns(r.err);
  return r;
}

}  // namespace qxtest
