#include "extract/extract.h"

#include "archive/catalogue.h"
#include "archive/framing.h"
#include "archive/header.h"
#include "common/console.h"
#include "common/messages.h"
#include "extract/paths.h"
#include "extract/streams.h"
#include "platform/platform.h"

namespace {

constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;  // 1970-01-01 in file time
constexpr int64_t kFileTimePerSecond = 10000000;
// The newest file time whose seconds fit a signed 32-bit count.
constexpr int64_t kLastFileTimeOf32BitSeconds = 137919572470000000LL;

// A catalogue time (seconds since 1970, read as signed) as a file time.
FILETIME ToFileTime(uint32_t seconds) {
  int64_t count = static_cast<int64_t>(static_cast<int32_t>(seconds)) * kFileTimePerSecond +
                  kUnixEpochAsFileTime;
  uint64_t u = static_cast<uint64_t>(count);
  FILETIME t;
  t.dwLowDateTime = static_cast<DWORD>(u);
  t.dwHighDateTime = static_cast<DWORD>(u >> 32);
  return t;
}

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
  // Its whole seconds exceed writeTime when it is at least writeTime + 1 s.
  return t >= kUnixEpochAsFileTime + (static_cast<int64_t>(writeTime) + 1) * kFileTimePerSecond;
}

enum class Decision { kWrite, kSkip };

struct PromptState {
  bool all;    // "All" was answered: overwrite without asking
  bool ended;  // standard input ended: skip every later existing file
};

Decision AskOverwrite(PromptState* state) {
  if (state->ended) return Decision::kSkip;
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

ResultCode WriteOne(const FileRecord& file, const char* path, bool exists) {
  if (exists) {
    DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM))) {
      SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
    }
  }
  HANDLE output =
      CreateFileA(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                  exists ? TRUNCATE_EXISTING : CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (output == INVALID_HANDLE_VALUE) return kResultSystemError;

  uint32_t total = 0;
  ResultCode code = kResultOk;
  if (file.packedSize != 0) {
    if (SetFilePointer(ArchiveFile(), static_cast<LONG>(ArchiveBase() + file.dataOffset), nullptr,
                       FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
      code = kResultArchiveBroken;
    } else if (IsChunked(file)) {
      total = file.packedSize;
      ShowProgress(total, 1);
      code = ExtractCodedStream(ArchiveFile(), output, file.packedSize, OutputScratch());
    } else {
      total = file.originalSize;
      ShowProgress(total, 1);
      code = ExtractStoredStream(ArchiveFile(), output, file.originalSize);
    }
  } else {
    ShowProgress(0, 1);
  }
  if (code != kResultOk) {
    CloseHandle(output);
    DeleteFileA(path);
    return code;
  }

  FILETIME write = ToFileTime(file.writeTime);
  FILETIME access = file.accessTime == kTimeAbsent ? write : ToFileTime(file.accessTime);
  FILETIME create = file.createTime == kTimeAbsent ? write : ToFileTime(file.createTime);
  SetFileTime(output, &create, &access, &write);
  CloseHandle(output);
  // Attributes come last, so that a read-only file could be written first.
  SetFileAttributesA(path, file.attributes);
  ShowProgress(total, 0);
  WriteConsoleText("\r\n");
  return kResultOk;
}

}  // namespace

ResultCode ExtractAll() {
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

  uint32_t currentFolder = 0;
  char* namePosition = rootEnd;
  PromptState prompt = {false, false};
  const uint32_t count = FileCount();
  for (uint32_t i = 0; i < count; ++i) {
    FileRecord file = FileAt(i);
    if (file.folderId != currentFolder) {
      currentFolder = file.folderId;
      namePosition = rootEnd;
      *rootEnd = 0;
      if (currentFolder != 0) {
        // A folder the tree does not hold, or a broken tree, is a broken
        // archive.
        if (BuildFolderPath(file.folderId, rootEnd) != 1) return kResultArchiveBroken;
        code = CreatePathFolders(path, rootEnd);
        if (code != kResultOk) return code;
        namePosition = rootEnd + lstrlenA(rootEnd);
      }
    }

    const char* name = ResolveName(file.name);
    char* end = name ? AppendName(namePosition, name) : nullptr;
    if (!end) return kResultArchiveBroken;
    // AppendName ends every name with a one-byte separator; a file has none.
    end[-1] = 0;

    static char line[kOutputPathSize + 2];
    int n = wsprintfA(line, "%s\r\n", path);
    WriteBytes(line, static_cast<DWORD>(n));

    DWORD attributes = GetFileAttributesA(path);
    bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return kResultSystemError;
    if (exists) {
      if (ExistingIsNewer(path, file.writeTime)) continue;
      if (!prompt.all && AskOverwrite(&prompt) == Decision::kSkip) continue;
    }
    code = WriteOne(file, path, exists);
    if (code != kResultOk) return code;
  }
  return kResultOk;
}
