// SPDX-License-Identifier: BSD-2-Clause
// The end of a run in a console window of the stub's own: started from a
// file manager (a double-click), the window closes with the process, before
// anyone could read what happened. There, and only there, the run ends with
// a line that says what happened and waits for Enter.
#pragma once

#include "format/result.h"
#include "platform/platform.h"

// What the console the run ends on tells about who is looking at it.
struct ConsoleFacts {
  DWORD processes;       // processes attached to it; 0 when unknown or none
  bool windowVisible;    // it has a window, and the window is visible
  bool inputIsConsole;   // standard input is that console, not redirected
  bool outputIsConsole;  // standard output is that console, not redirected
};

// The facts of the stub's own console now.
ConsoleFacts CurrentConsoleFacts();

// True only where a person is certainly looking at a window that closes with
// the stub: the console is the stub's alone (no shell or launcher keeps it
// open), its window is visible, and standard input and output are that
// console. A console the user opened, a hidden console that a launcher, a
// service or a scheduled task made, and redirected input or output never
// wait: an unattended run must not wait for a key.
bool WaitsBeforeClosing(const ConsoleFacts& facts);

// The run was started with options: it is unattended, and never waits.
void NeverWaitBeforeClosing();

// The run extracted every file: a closing line then says how many, and where.
void NoteExtractionFinished();

// Called by the exit path once the error line (for a nonzero `code`) is out.
// Where WaitsBeforeClosing holds: ends the error line, or writes what the
// extraction did; then "Press Enter to close." and waits for Enter (or for
// the window to be closed). Elsewhere it does nothing.
void CloseWhenWatched(ResultCode code);
