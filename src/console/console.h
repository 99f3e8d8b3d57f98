// SPDX-License-Identifier: BSD-2-Clause
// The stub's console dialogue: the two output channels, the two readers of
// standard input that share one buffer, and the star progress bar.
//
// Byte output (banner, listing lines, prompts, wrong-entry lines) also reaches
// a redirected output. Console output (stars, the line ends that close them)
// reaches a console only. The error line is console output too, but where
// standard output is no console it goes to standard error instead, so that a
// run whose output is redirected still leaves it somewhere.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

// While the stub runs, the console shows its output in the code page that
// its names are in: the process's ANSI code page, which is UTF-8 wherever the
// manifest's declaration is honoured (Windows 10 version 1903 and later).
// RestoreConsoleCodePage puts the console's own code page back; the exit path
// calls it, and so must anything else that ends the process (a console
// control handler for Ctrl+C). Calling it more than once does no harm.
void UseNameCodePageOnConsole();
void RestoreConsoleCodePage();

// Output is held in a buffer until FlushOutput, until standard input is
// read, or until the buffer is full; the exit path flushes it, and so must
// anything that waits or works for long with output held.
void WriteBytes(const char* text, DWORD length);
void WriteText(const char* text);
// `text` and a line end.
void WriteLine(const char* text);
void WriteConsoleText(const char* text);
// The error line: console output when standard output is a console, else the
// same bytes on standard error (after what standard output holds).
void WriteErrorText(const char* text);
void FlushOutput();

// Bytes of standard input read but not yet used, shared by both readers.
struct ConsoleInput {
  char buffer[256];
  DWORD position;
  DWORD pending;
  bool ended;  // a read returned no bytes: input is over for good
};

// One bar of stars.
struct ProgressState {
  uint32_t total;
  uint32_t step;
  int32_t shown;
  bool hidden;  // a quiet run: no stars and no line ends behind them
};

// A line of input ends at "\r", "\n" or "\r\n", typed or redirected.
//
// Stores the first printable byte of the input in destination[0], or "\r"
// for an empty line, and drops the rest of that line. Returns 0, or -1 when
// standard input fails or has ended.
int ReadAnswerLine(char* destination);

// Reads one masked line, echoing a star for each printable byte, keeping at
// most `limit` bytes (destination holds limit + 1). Returns the count kept,
// or -1 when standard input fails or has ended.
int ReadMaskedLine(char* destination, int limit);

// Waits until a line end arrives on standard input (Enter on a console), or
// until the input ends or fails. Bytes read earlier and not used are dropped.
void WaitForEnter();

// start != 0: a new bar whose full length stands for `value`. Otherwise: an
// update with `value` done; draws stars up to the new mark.
void ShowProgress(uint32_t value, int start);
// Closes a bar: the update with its whole `total`, and the line end.
void EndProgress(uint32_t total);
// Whether bars are drawn (they are, unless a run is quiet).
void ShowStars(bool shown);

// Forgets all pending input (tests hand the stub a fresh input).
void ResetConsoleInput();
const ProgressState& CurrentProgress();
