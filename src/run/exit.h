// SPDX-License-Identifier: BSD-2-Clause
// The stub's single way out: reports a result code and ends the process.
#pragma once

#include "format/result.h"
#include "platform/platform.h"

// Room for the longest error line: prefix, message and system tail.
constexpr int kErrorLineSize = 640;

// Composes the error line for `code`: "Error %3d : " and message code + 200;
// for a code of 100 or more the system tail "\r\n[%d] ... %s\r\n" with the
// saved system error code and text. Returns its length.
int FormatErrorLine(ResultCode code, DWORD systemCode, const char* systemText, char* line);

// Closes the archive, releases the catalogue, prints the error line for a
// nonzero code (console output; standard error where standard output is no
// console), waits for Enter where only a console window of the stub's own
// would show it (run/closing.h), releases the arguments, puts the console's
// code page back and ends the process with `code` as its exit code.
[[noreturn]] void ReportAndExit(ResultCode code);

// The argument list that ReportAndExit releases.
void SetArgumentsForExit(int count, char** list);
