// SPDX-License-Identifier: BSD-2-Clause
#include "run/run.h"

#include "archive/access.h"
#include "archive/catalogue.h"
#include "archive/header.h"
#include "common/console.h"
#include "common/messages.h"
#include "extract/extract.h"
#include "platform/platform.h"
#include "run/command_line.h"
#include "run/exit.h"

namespace {

#if QX_OPEN_SELF_BY_ARGUMENT
// Argument 0 with ".exe" appended when it does not end in it (compared
// without regard to case). The new string replaces argument 0 in the list.
const char* ArgumentZeroWithExtension(char** list) {
  char* name = list[0];
  int length = lstrlenA(name);
  if (length >= 4 && lstrcmpiA(name + length - 4, ".exe") == 0) return name;
  char* longer = static_cast<char*>(LocalAlloc(LPTR, static_cast<SIZE_T>(length) + 5));
  if (!longer) return nullptr;
  lstrcpyA(longer, name);
  lstrcatA(longer, ".exe");
  LocalFree(name);
  list[0] = longer;
  return longer;
}
#endif

// The path of the stub's own file.
const char* OwnFileName(int count, char** list) {
#if QX_OPEN_SELF_BY_ARGUMENT
  if (count > 0 && list[0][0] != 0) return ArgumentZeroWithExtension(list);
#else
  (void)count;
  (void)list;
#endif
  // Without a usable argument 0 (and always on systems whose executables
  // carry no extension) the system names the running file.
  static char path[1024];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  if (n == 0 || n >= sizeof path) return nullptr;
  return path;
}

// An interrupted run (Ctrl+C, Ctrl+Break, the console closed; elsewhere the
// signals that stand for them) removes the file being written, shows the
// output held so far and gives the console its mode and code page back,
// then ends as an interrupted program ends.
BOOL WINAPI OnInterrupt(DWORD) {
  AbandonPendingFile();
  FlushOutput();
  RestoreInputMode();
  RestoreConsoleCodePage();
  return FALSE;
}

}  // namespace

void WriteBanner() {
  int n = LoadMessage(kMessageBannerTitle, MessageBuffer, kMessageBufferSize - 2);
  lstrcatA(MessageBuffer + n, "\r\n");
  n += 2;
  int room = kMessageBufferSize - n - 2;  // the notice's line end and the zero
  n += LoadMessage(kMessageBannerNotice, MessageBuffer + n, room);
  lstrcatA(MessageBuffer + n, "\r\n");
  WriteText(MessageBuffer);
  FlushOutput();
}

void RunStub() {
  SetConsoleCtrlHandler(OnInterrupt, TRUE);
  int count = 0;
  char** list = nullptr;
  if (SplitCommandLine(GetCommandLineA(), &count, &list) < 0) ReportAndExit(kResultSystemError);
  SetArgumentsForExit(count, list);

  UseNameCodePageOnConsole();
  WriteBanner();

  const char* self = OwnFileName(count, list);
  if (!self) ReportAndExit(kResultSystemError);
  if (!OpenArchiveFile(self)) ReportAndExit(kResultSystemError);

  ResultCode code = LoadCatalogue();
  if (code != kResultOk) ReportAndExit(code);
  code = ExtractAll();
  if (code != kResultOk) ReportAndExit(code);
  ReportAndExit(kResultOk);
}
