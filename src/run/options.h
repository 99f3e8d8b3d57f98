// SPDX-License-Identifier: BSD-2-Clause
// The stub's options. Run without any, it extracts into the current folder
// and asks before it overwrites; options choose another folder, answer the
// question for every file, list or test instead of extracting, or keep
// quiet. An argument that looks like an option and is none ends the run
// with a usage error before anything is read or created; other arguments
// are ignored, and those after "--" are kept, in order, for what comes after
// the options.
#pragma once

#include "extract/extract.h"
#include "format/result.h"

enum class RunMode : uint8_t { kExtract, kList, kTest, kHelp };

struct StubOptions {
  RunMode mode;
  ExtractSettings extract;  // overwrite rule and quietness
  const char* target;       // -d DIR: the folder to extract into, or null
  bool given;               // any option was given: the run is unattended
  int rest;                 // the first argument after "--" (the count when none)
};

// Room for the usage line, its line end included.
constexpr int kUsageLineSize = 3 * 256;

// Reads the options from `list` (`count` arguments, argument 0 first, the
// program). `cut`: the command line lost arguments or bytes of one on its
// way in. Returns 0 with *options filled, or 2 (kResultUsage) with the line
// that says what is wrong, and where the options are told, in `line`.
ResultCode ParseOptions(int count, char* const* list, bool cut, StubOptions* options, char* line);
