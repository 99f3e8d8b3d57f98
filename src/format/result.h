// SPDX-License-Identifier: BSD-2-Clause
// Result codes: every operation of the stub returns one, and the first
// nonzero code travels unchanged up to the exit path, which makes it the
// process's exit code. Codes of 100 and above are system failures.
#pragma once

typedef int ResultCode;

constexpr ResultCode kResultOk = 0;
constexpr ResultCode kResultPasswordWrong = 1;
// The command line asks for something the stub does not do: nothing was read
// or created.
constexpr ResultCode kResultUsage = 2;
constexpr ResultCode kResultArchiveBroken = 3;
constexpr ResultCode kResultKeyWrong = 4;
constexpr ResultCode kResultCodecTables = 6;
constexpr ResultCode kResultSystemError = 100;
