// SPDX-License-Identifier: BSD-2-Clause
#include "extract/extract.h"

#include <string.h>

#include "archive/catalogue.h"
#include "archive/checks.h"
#include "archive/header.h"
#include "console/console.h"
#include "console/messages.h"
#include "extract/paths.h"
#include "extract/streams.h"
#include "extract/take_name.h"
#include "extract/times.h"
#include "platform/platform.h"

namespace {

// The newest file time whose seconds fit a signed 32-bit count.
constexpr int64_t kLastFileTimeOf32BitSeconds = 137919572470000000LL;

// True when the existing file's last write lies after `writeTime`, in whole
// seconds. Times the 32-bit count cannot hold leave the rule out. (Compared
// in file time: a 64-bit division would pull a runtime helper into the
// 32-bit Windows stub.)
bool ExistingIsNewer(const char* path, uint32_t writeTime) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return false;
  int64_t t =
      static_cast<int64_t>((static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                           data.ftLastWriteTime.dwLowDateTime);
  if (t < kUnixEpochAsFileTime || t > kLastFileTimeOf32BitSeconds) return false;
  // Its whole seconds exceed writeTime when it lies at least writeTime + 1
  // seconds after 1970 (compared so, no 64-bit division is needed).
  return static_cast<uint64_t>(t - kUnixEpochAsFileTime) >=
         (static_cast<uint64_t>(writeTime) + 1) * kFileTimePerSecond;
}

enum class Decision { kWrite, kSkip };

struct PromptState {
  bool all;    // "All" was answered: overwrite without asking
  bool ended;  // standard input ended: skip every later existing file
};

// `path`: the file's path, to be shown before the question where no
// listing line has shown it; or null.
Decision AskOverwrite(PromptState* state, const char* path) {
  if (state->ended) return Decision::kSkip;
  if (path) WriteLine(path);
  for (;;) {
    int n = LoadMessage(kMessageFileExists, MessageBuffer, kMessageBufferSize);
    LoadMessage(kMessageOverwrite, MessageBuffer + n, kMessageBufferSize - n);
    WriteText(MessageBuffer);
    char answer;
    if (ReadAnswerLine(&answer) != 0) {
      state->ended = true;
      return Decision::kSkip;
    }
    switch (answer) {
      case 'A':
      case 'a':
        state->all = true;
        return Decision::kWrite;
      case 'Y':
      case 'y':
        return Decision::kWrite;
      case 'N':
      case 'n':
        return Decision::kSkip;
      default:
        break;  // ask again
    }
  }
}

// A file is written under a temporary name in its folder, hidden, and takes
// its real name only when whole: ".qx00.tmp", or the next of ".qx01.tmp" to
// ".qx99.tmp" when that name is taken (by a leftover of a run that lost
// power, say), which is never replaced. An interruption, and any failure
// before the rename, removes it and leaves an existing file as it was.
// Where the path leaves less room than that beside the file (whose own name
// is then shorter), as much of ".qx" as fits goes before the two digits
// (".qx00", ".q00", ".00", "00"), and a single digit where only one
// character fits: a temporary name never stops a file whose path fits.
constexpr char kTemporaryName[] = ".qx00.tmp";
constexpr int kTemporaryDigits = 3;  // the two digits' position in the name

// The module's state, zero-filled; ExtractAll begins its counts.
struct ExtractState {
  // What the last ExtractAll did.
  uint32_t filesExtracted;
  uint32_t filesSkipped;
  char temporaryPath[kOutputPathSize];
  // Set while the temporary file exists; the interruption routine reads it
  // at any moment.
  volatile bool temporaryExists;
  // The interruption and the writer agree through these two: the writer
  // sets `creating` before it looks at `interrupted` and creates a file,
  // the routine sets `interrupted` before it looks at `creating`. Both are
  // sequentially consistent, so that either the writer sees the
  // interruption and creates nothing, or the routine sees the creation
  // under way and waits until the file is recorded, and then removes it.
  // (An interruption on this thread, elsewhere, is deferred past the step
  // instead.)
  int creating;
  int interrupted;
};
ExtractState g_extract;

// The routine waits at most this long for a creation to end (a creation
// that hangs on a slow disk must not keep the process from ending).
constexpr DWORD kCreationWaitMs = 2000;

// Creates the temporary file for the output path whose name starts at
// `name`. It may be removed while open (an interruption removes it while the
// data is still being written, on Windows from a thread of its own; it is
// gone once the process has ended).
HANDLE CreateTemporary(const char* path, const char* name) {
  const int folderLength = static_cast<int>(name - path);
  memcpy(g_extract.temporaryPath, path, static_cast<size_t>(folderLength));
  char* temporary = g_extract.temporaryPath + folderLength;
  // The file's own name fits here: at least one character does.
  const int room = RoomAt(name);
  char* digits = temporary + kTemporaryDigits;
  if (room >= static_cast<int>(sizeof kTemporaryName) - 1) {
    lstrcpyA(temporary, kTemporaryName);
  } else {
    const int prefix = room < 2 ? 0 : (room > 5 ? 3 : room - 2);
    memcpy(temporary, kTemporaryName, static_cast<size_t>(prefix));
    digits = temporary + prefix;
    digits[0] = '0';
    digits[1] = '0';
    digits[room < 2 ? 1 : 2] = 0;
  }
  // The last digit counts up first; a single digit alone.
  char* const last = digits[1] >= '0' && digits[1] <= '9' ? digits + 1 : digits;
  for (;;) {
    DeferInterruptions();
    __atomic_store_n(&g_extract.creating, 1, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&g_extract.interrupted, __ATOMIC_SEQ_CST)) {
      // The run is ending: the routine ends the process, creating nothing
      // meanwhile.
      __atomic_store_n(&g_extract.creating, 0, __ATOMIC_SEQ_CST);
      for (;;) Sleep(INFINITE);
    }
    HANDLE file = CreateFileA(g_extract.temporaryPath, GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (file != INVALID_HANDLE_VALUE) g_extract.temporaryExists = true;
    __atomic_store_n(&g_extract.creating, 0, __ATOMIC_SEQ_CST);
    AllowInterruptions();
    if (file != INVALID_HANDLE_VALUE || GetLastError() != QX_ERROR_FILE_EXISTS) return file;
    char* d = last;
    while (++*d > '9') {
      *d = '0';
      if (d == digits) return INVALID_HANDLE_VALUE;
      --d;
    }
  }
}

// `existing`: the attributes of the file the output replaces, or
// INVALID_FILE_ATTRIBUTES when there is none.
ResultCode WriteOne(const FileRecord& file, uint32_t index, const char* path, const char* name,
                    DWORD existing) {
  HANDLE output = CreateTemporary(path, name);
  if (output == INVALID_HANDLE_VALUE) return kResultSystemError;

  const uint32_t total = ProgressTotal(file);
  ShowProgress(total, 1);
  ResultCode code = file.packedSize != 0 ? WriteFileData(output, index) : kResultOk;
  if (code == kResultOk) {
    FILETIME write = ToFileTime(file.writeTime);
    FILETIME access = file.accessTime == kTimeAbsent ? write : ToFileTime(file.accessTime);
    FILETIME create = file.createTime == kTimeAbsent ? write : ToFileTime(file.createTime);
    SetFileTime(output, &create, &access, &write);
#if QX_UNIX_MODES
    // The file takes its mode through its handle before it takes its name:
    // the recorded permission bits less the umask, or those of a file made
    // afresh (0666 less the umask), the read-only attribute still taking
    // the write bits away. Nothing is changed by name after the rename.
    uint16_t mode;
    if (!UnixModeOf(index, &mode)) mode = 0666;
    SetUnixModeOfHandle(output, mode, file.attributes);
#endif
  }
  // A file that cannot be closed may not hold what was written.
  if (!CloseHandle(output) && code == kResultOk) code = kResultSystemError;
  // Only the name is replaced: a file elsewhere that it stands for stays.
  if (code == kResultOk && !TakeName(g_extract.temporaryPath, path, existing))
    code = kResultSystemError;
  if (code != kResultOk) {
    DeleteFileA(g_extract.temporaryPath);
    g_extract.temporaryExists = false;
    return code;
  }
  g_extract.temporaryExists = false;
#if !QX_UNIX_MODES
  // Attributes come last, so that a read-only file could be written first.
  SetFileAttributesA(path, file.attributes);
#endif
  EndProgress(total);
  return kResultOk;
}

}  // namespace

void AbandonPendingFile() {
  __atomic_store_n(&g_extract.interrupted, 1, __ATOMIC_SEQ_CST);
  // On this thread (a signal handler) no creation is under way: it was
  // deferred. On a thread of its own the creation ends in a moment.
  for (DWORD waited = 0;
       __atomic_load_n(&g_extract.creating, __ATOMIC_SEQ_CST) && waited < kCreationWaitMs;
       ++waited) {
    Sleep(1);
  }
  if (g_extract.temporaryExists) DeleteFileA(g_extract.temporaryPath);
}

ResultCode ExtractAll(const ExtractSettings& settings) {
  char* rootEnd;
  ResultCode code = PrepareRoot(&rootEnd);
  if (code != kResultOk) return code;
  char* path = OutputPath();
  const ArchiveHeader& header = CurrentArchiveHeader();
  if ((header.options1 & kOptions1FolderTree) && (header.options2 & kOptions2FolderTree)) {
    code = CreateFolderTree(0, path, rootEnd);
    if (code != kResultOk) return code;
    *rootEnd = 0;
  }

  g_extract.filesExtracted = 0;
  g_extract.filesSkipped = 0;
  FilePathCursor cursor;
  StartFilePaths(&cursor, rootEnd);
  bool foldersMade = true;
  PromptState prompt = {settings.overwrite == Overwrite::kAll, false};
  ShowStars(!settings.quiet);
  StartStreams();
  const uint32_t count = FileCount();
  for (uint32_t i = 0; i < count; ++i) {
    FileRecord file = FileAt(i);
    // The whole path is composed, within the system's limit, before any
    // folder of it is created; its temporary name fits wherever it does.
    code = ComposeFilePath(&cursor, file);
    if (code != kResultOk) return code;
    if (cursor.folderChanged && cursor.folder != 0) foldersMade = false;
    // Listed before its folders are made: a folder that cannot be made is
    // then reported right behind the path that needed it.
    if (!settings.quiet) WriteLine(path);
    if (!foldersMade) {
      code = CreatePathFolders(path, rootEnd);
      if (code != kResultOk) return code;
      foldersMade = true;
    }

    DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      // Only a file is replaced: never a folder, a device or a pipe.
      if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) {
        SetLastError(QX_ERROR_FILE_EXISTS);
        return kResultSystemError;
      }
      if (ExistingIsNewer(path, file.writeTime) || settings.overwrite == Overwrite::kNone ||
          (!prompt.all &&
           AskOverwrite(&prompt, settings.quiet ? path : nullptr) == Decision::kSkip)) {
        DropFileData(i);
        ++g_extract.filesSkipped;
        continue;
      }
    }
    code = WriteOne(file, i, path, cursor.namePosition, attributes);
    if (code != kResultOk) return code;
    ++g_extract.filesExtracted;
  }
  // Writing a file changed its folder's time: folders come last.
  *rootEnd = 0;
  RestoreFolders(rootEnd);
  return kResultOk;
}

uint32_t FilesExtracted() {
  return g_extract.filesExtracted;
}

uint32_t FilesSkipped() {
  return g_extract.filesSkipped;
}
