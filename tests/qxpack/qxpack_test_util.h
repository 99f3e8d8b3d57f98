// SPDX-License-Identifier: BSD-2-Clause
// Helpers of the tests that run qxpack as a program: running it with its
// standard output and error kept apart, making an input tree with known
// times and attributes, and taking a tree's picture to compare.
#pragma once

#include <fcntl.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/test_data.h"

namespace qxtest {

struct ToolResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Runs `program` with `arguments` in `folder`, standard input from `input`,
// `environment` ("NAME=value") added, standard output and error apart and no
// controlling terminal.
inline ToolResult RunTool(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& folder, const std::string& input = "",
                          const std::vector<std::string>& environment = {}) {
  ProcessOptions options;
  options.workingDir = folder;
  options.input = input;
  options.environment = environment;
  options.keepErrorApart = true;
  const ProcessResult p = RunProcess(program, arguments, options);
  return ToolResult{p.exitCode, p.output, p.error};
}

inline void SetTimes(const std::string& path, int64_t write, int64_t access) {
  struct timespec times[2] = {{static_cast<time_t>(access), 0}, {static_cast<time_t>(write), 0}};
  utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The tree the round trips pack, below `root`/tree: nested folders, text
// over several chunks, noise, an empty file, a read-only file, an empty
// folder, names with blanks; every file with its own write and access time.
inline void MakeSampleTree(const std::string& root) {
  namespace fs = std::filesystem;
  const std::string t = root + "/tree";
  fs::create_directories(t + "/docs/deep");
  fs::create_directories(t + "/empty folder/inner");
  fs::create_directories(t + "/src");
  const std::pair<std::string, std::string> files[] = {
      {"readme.txt", "hello, world\n"},
      {"docs/guide.txt", Text<std::string>(70000, 1)},
      {"docs/deep/noise.bin", Noise<std::string>(100001, 2)},
      {"docs/deep/empty.dat", ""},
      {"docs/read only.txt", "do not touch\n"},
      {"src/main.c", "int main(void) { return 0; }\n"},
  };
  int64_t time = 1600000000;
  for (const auto& [name, content] : files) {
    WriteText(t + "/" + name, content);
    SetTimes(t + "/" + name, time, time + 777);
    time += 86400 + 1;
  }
  chmod((t + "/docs/read only.txt").c_str(), 0444);
}

struct TreeEntry {
  bool folder = false;
  std::string content;
  int64_t writeTime = 0;
  int64_t accessTime = 0;
  bool readOnly = false;
  bool operator==(const TreeEntry&) const = default;
};

// Every file and folder below `root`, by relative path. Times and modes are
// taken before any content is read; `times` false leaves times out.
inline std::map<std::string, TreeEntry> Picture(const std::string& root, bool times = true) {
  namespace fs = std::filesystem;
  std::map<std::string, TreeEntry> picture;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st;
    lstat(e.path().c_str(), &st);
    TreeEntry entry;
    entry.folder = S_ISDIR(st.st_mode);
    if (times && !entry.folder) {
      entry.writeTime = st.st_mtim.tv_sec;
      entry.accessTime = st.st_atim.tv_sec;
    }
    entry.readOnly = !entry.folder && (st.st_mode & 0222) == 0;
    picture[fs::relative(e.path(), root).string()] = entry;
  }
  for (auto& [path, entry] : picture) {
    if (!entry.folder) entry.content = ReadText(root + "/" + path);
  }
  return picture;
}

}  // namespace qxtest
