// SPDX-License-Identifier: BSD-2-Clause
// Where a fuzz target runs the stub in process: a scratch folder that holds
// nothing but the output folder (in /dev/shm where it can), the archive as a
// memory file, /dev/null as the stub's output, and a cap on the size of any
// file the stub writes (past it a write fails, and the stub reports 100,
// instead of filling the memory file system).
#pragma once

#include <string>
#include <vector>

#include "format/result.h"

namespace qxfuzz {

struct StubScratch {
  std::string home;  // the working folder the fuzzer was started in
  std::string base;  // holds nothing but the output folder
  std::string out;   // the output folder: made for a run, removed after it
  int archiveFd = -1;
  int nullFd = -1;
};

// Makes the scratch place once, named qx-TAG-XXXXXX, removed at exit.
// `who` begins the line of a failure (FailRun).
const StubScratch& OpenStubScratch(const char* tag, const char* who);

// Names the failure on standard error, removes the scratch folder and
// aborts, so that the fuzzer keeps the input.
[[noreturn]] void FailRun(const char* what, const std::string& detail = "");

// Removes `path` and all it holds, links not followed.
void RemoveTree(const std::string& path);

// The archive file holds `bytes` and nothing else, read from its start.
void WriteArchiveFile(const std::vector<uint8_t>& bytes);

// One run of the stub after its start (load the catalogue, extract), on the
// archive file, with `script` as standard input and /dev/null as output,
// in the current folder.
ResultCode RunStub(const std::string& script);

}  // namespace qxfuzz
