// SPDX-License-Identifier: BSD-2-Clause
// The stub's command line: split from the raw text that GetCommandLineA
// returns. Blanks separate arguments; double quotes may stand anywhere in an
// argument and keep the blanks between them; backslashes mean nothing.
#pragma once

// At most this many arguments are kept (the working array keeps a null
// pointer behind the last one); further arguments are dropped.
constexpr int kMaxArguments = 127;
// At most this many bytes of one argument are kept; the rest is dropped.
constexpr int kMaxArgumentBytes = 1023;
// (The stub refuses a command line that lost anything so: ArgumentsWereCut.)

// Splits `line` into a newly allocated, null-terminated argument list.
// Returns the count (also stored in *count), or -1 when an allocation failed.
int SplitCommandLine(const char* line, int* count, char*** list);

// Whether the last SplitCommandLine dropped an argument or part of one.
bool ArgumentsWereCut();

// Where argument `index` of the last SplitCommandLine began in its line (its
// first character, a quote included): what follows it is the rest of the
// line as typed.
const char* ArgumentInLine(int index);

// Releases the first `count` argument strings and then the list itself.
void FreeArguments(int count, char** list);
