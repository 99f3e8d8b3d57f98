// SPDX-License-Identifier: BSD-2-Clause
#include "run/run.h"

#include "archive/access.h"
#include "archive/catalogue.h"
#include "archive/header.h"
#include "console/console.h"
#include "console/messages.h"
#include "extract/extract.h"
#include "extract/paths.h"
#include "platform/platform.h"
#include "run/closing.h"
#include "run/command_line.h"
#include "run/exit.h"
#include "run/help.h"
#include "run/options.h"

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
  lstrcpyA(longer + length, ".exe");
  LocalFree(name);
  list[0] = longer;
  return longer;
}
#endif

// Opens the stub's own file as the archive file.
bool OpenOwnFile(int count, char** list) {
#if QX_OPEN_SELF_BY_ARGUMENT
  if (count > 0 && list[0][0] != 0) {
    const char* typed = ArgumentZeroWithExtension(list);
    if (typed && OpenArchiveFile(typed)) return true;
  }
#else
  (void)count;
  (void)list;
#endif
  // Argument 0 names no file from the current folder (a shell found the
  // program along PATH and passed the name as typed), or is unusable; on
  // systems whose executables carry no extension it is never used. The
  // system names the running file.
  static char path[1024];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  if (n == 0 || n >= sizeof path) return false;
  return OpenArchiveFile(path);
}

// An interrupted run (Ctrl+C, Ctrl+Break, the console closed; elsewhere the
// signals that stand for them) removes the file being written, shows the
// output held so far and gives the console its mode and code page back,
// then ends as an interrupted program ends: on Windows with
// STATUS_CONTROL_C_EXIT, whatever the event (the system's own routine would
// give other codes, and under Wine 0), elsewhere by the signal.
BOOL WINAPI OnInterrupt(DWORD) {
  AbandonPendingFile();
  FlushOutput();
  RestoreInputMode();
  RestoreConsoleCodePage();
  if (QX_INTERRUPTED_EXIT != 0) ExitProcess(QX_INTERRUPTED_EXIT);
  return FALSE;
}

// The arguments: split from the raw command line where the stub splits it
// (the list then goes with the exit path), as the system gave them
// elsewhere. *cut: the split lost something.
char** TakeArguments(int* count, bool* cut) {
#if QX_SPLITS_COMMAND_LINE
  char** list = nullptr;
  if (SplitCommandLine(GetCommandLineA(), count, &list) < 0) ReportAndExit(kResultSystemError);
  SetArgumentsForExit(*count, list);
  *cut = ArgumentsWereCut();
  return list;
#else
  *cut = false;
  return GivenArguments(count);
#endif
}

}  // namespace

void WriteBanner() {
  int n = LoadMessage(kMessageBannerTitle, MessageBuffer, kMessageBufferSize - 2);
  lstrcpyA(MessageBuffer + n, "\r\n");
  n += 2;
  int room = kMessageBufferSize - n - 2;  // the notice's line end and the zero
  n += LoadMessage(kMessageBannerNotice, MessageBuffer + n, room);
  lstrcpyA(MessageBuffer + n, "\r\n");
  WriteText(MessageBuffer);
  FlushOutput();
}

void RunStub() {
  SetConsoleCtrlHandler(OnInterrupt, TRUE);
  int count = 0;
  bool cut = false;
  char** list = TakeArguments(&count, &cut);

  UseNameCodePageOnConsole();
  WriteBanner();

  // A command line the stub cannot take ends the run before the archive is
  // read. Any option makes the run unattended: it never waits at its end.
  static StubOptions options;
  static char usage[kUsageLineSize];
  ResultCode code = ParseOptions(count, list, cut, &options, usage);
  if (code != kResultOk || options.given) NeverWaitBeforeClosing();
  if (code != kResultOk) {
    WriteErrorText(usage);
    ReportAndExit(code);
  }
  if (!OpenOwnFile(count, list)) ReportAndExit(kResultSystemError);
  if (options.mode == RunMode::kHelp) ReportAndExit(WriteHelp());

  code = LoadCatalogue();
  if (code != kResultOk) ReportAndExit(code);
  if (options.mode == RunMode::kList) ReportAndExit(ListAll(options.target, options.extract.quiet));
  if (options.mode == RunMode::kTest) ReportAndExit(TestAll(options.target, options.extract.quiet));
  // The folder to extract into is made once the archive has let the user
  // in: a wrong key or password leaves nothing behind.
  if (options.target) {
    code = EnterFolder(options.target);
    if (code != kResultOk) ReportAndExit(code);
  }
  code = ExtractAll(options.extract);
  if (code != kResultOk) ReportAndExit(code);
  NoteExtractionFinished();
  ReportAndExit(kResultOk);
}
