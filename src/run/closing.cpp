// SPDX-License-Identifier: BSD-2-Clause
#include "run/closing.h"

#include "console/console.h"
#include "console/messages.h"
#include "extract/extract.h"

namespace {

// Zero-filled; NoteExtractionFinished records the end of extraction,
// NeverWaitBeforeClosing a run started with options.
struct ClosingState {
  bool extractionFinished;
  bool unattended;
};
ClosingState g_closing;

bool IsConsole(DWORD which) {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(which), &mode) != FALSE;
}

}  // namespace

ConsoleFacts CurrentConsoleFacts() {
  ConsoleFacts facts;
  // The count of processes, even when the list has no room for them all.
  DWORD list[2];
  facts.processes = GetConsoleProcessList(list, 2);
  HWND window = GetConsoleWindow();
  facts.windowVisible = window != nullptr && IsWindowVisible(window);
  facts.inputIsConsole = IsConsole(STD_INPUT_HANDLE);
  facts.outputIsConsole = IsConsole(STD_OUTPUT_HANDLE);
  return facts;
}

bool WaitsBeforeClosing(const ConsoleFacts& facts) {
  return facts.processes == 1 && facts.windowVisible && facts.inputIsConsole &&
         facts.outputIsConsole;
}

void NeverWaitBeforeClosing() {
  g_closing.unattended = true;
}

void NoteExtractionFinished() {
  g_closing.extractionFinished = true;
}

void CloseWhenWatched(ResultCode code) {
  if (g_closing.unattended || !WaitsBeforeClosing(CurrentConsoleFacts())) return;
  if (code != kResultOk) {
    // The error line of a code below 100 has no line end of its own.
    if (code < kResultSystemError) WriteText("\r\n");
  } else if (g_closing.extractionFinished) {
    static char folder[kMessageBufferSize];
    const DWORD n = GetCurrentDirectoryA(sizeof folder, folder);
    if (n == 0 || n >= sizeof folder) folder[0] = 0;
    static char line[2 * kMessageBufferSize + 32];
    LoadMessage(kMessageClosingSummary, MessageBuffer, kMessageBufferSize);
    const int length = wsprintfA(line, MessageBuffer, static_cast<UINT>(FilesExtracted()),
                                 static_cast<UINT>(FilesSkipped()), folder);
    lstrcpyA(line + length, "\r\n");
    WriteText(line);
  }
  LoadMessage(kMessagePressEnter, MessageBuffer, kMessageBufferSize);
  WriteText(MessageBuffer);
  FlushOutput();
  WaitForEnter();
}
