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

int g_argumentCount = 0;
char** g_arguments = nullptr;

constexpr int kSystemTextSize = 256;

}  // namespace

void SetArgumentsForExit(int count, char** list) {
  g_argumentCount = count;
  g_arguments = list;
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
  if (code != kResultOk) {
    static char line[kErrorLineSize];
    FormatErrorLine(code, systemCode, systemText, line);
    WriteErrorText(line);
  }
  FlushOutput();
  CloseWhenWatched(code);
  FreeArguments(g_argumentCount, g_arguments);
  RestoreConsoleCodePage();
  SettleWorkers();
  ExitProcess(static_cast<UINT>(code));
}
