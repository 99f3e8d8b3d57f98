// SPDX-License-Identifier: BSD-2-Clause
#include "run/exit.h"

#include "archive/catalogue.h"
#include "archive/header.h"
#include "console/console.h"
#include "console/messages.h"
#include "extract/streams.h"
#include "run/closing.h"
#include "run/command_line.h"

namespace {

// The command line, for the exit's messages (SetArgumentsForExit).
struct ExitState {
  int argumentCount;
  char** arguments;
};
ExitState g_exit;

constexpr int kSystemTextSize = 256;

}  // namespace

void SetArgumentsForExit(int count, char** list) {
  g_exit.argumentCount = count;
  g_exit.arguments = list;
}

int FormatErrorLine(ResultCode code, DWORD systemCode, const char* systemText, char* line) {
  int n = wsprintfA(line, "Error %3d : ", code);
  n += LoadMessage(static_cast<UINT>(code) + kMessageResultBase, line + n, kMessageBufferSize);
  if (code >= kResultSystemError) {
    n += wsprintfA(line + n, "\r\n[%d] ... %s\r\n", static_cast<int>(systemCode), systemText);
  }
  return n;
}

void ReportAndExit(ResultCode code) {
  // The system error is taken first, before closing anything can change it.
  DWORD systemCode = 0;
  static char systemText[kSystemTextSize];
  systemText[0] = 0;
  if (code >= kResultSystemError) {
    systemCode = GetLastError();
    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       systemCode, 0, systemText, kSystemTextSize - 1, nullptr) == 0) {
      lstrcpyA(systemText, "The system has no text for this error.\r\n");
    }
  }
  CloseArchiveFile();
  FreeCatalogue();
  // A usage error has said what was wrong already, in its own line.
  if (code != kResultOk && code != kResultUsage) {
    static char line[kErrorLineSize];
    FormatErrorLine(code, systemCode, systemText, line);
    WriteErrorText(line);
  }
  FlushOutput();
  CloseWhenWatched(code);
  FreeArguments(g_exit.argumentCount, g_exit.arguments);
  RestoreConsoleCodePage();
  SettleWorkers();
  ExitProcess(static_cast<UINT>(code));
}
