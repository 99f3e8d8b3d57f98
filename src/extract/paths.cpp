#include "extract/paths.h"

#include "archive/catalogue.h"
#include "archive/name_rule.h"
#include "platform/platform.h"

namespace {

char g_outputPath[kOutputPathSize];

// The walk over the folder tree visits each record at most once; more
// visits than records mean the links form a loop.
uint32_t g_visitsLeft;

int FindFolder(uint32_t index, uint16_t folderId, char* position) {
  for (;;) {
    if (index >= FolderCount() || g_visitsLeft == 0) return -1;
    --g_visitsLeft;
    FolderRecord record = FolderAt(index);
    const char* name = ResolveName(record.name);
    char* behind = name ? AppendName(position, name) : nullptr;
    if (!behind) return -1;
    if (record.folderId == folderId) return 1;
    if (record.firstChild != 0) {
      int found = FindFolder(record.firstChild, folderId, behind);
      if (found != 0) return found;
    }
    if (record.nextSibling == 0) return 0;
    index = record.nextSibling;
  }
}

// Creates the folder that `path` names unless it exists as a folder.
ResultCode CreateOneFolder(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return CreateDirectoryA(path, nullptr) ? kResultOk : kResultSystemError;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? kResultOk : kResultSystemError;
}

ResultCode CreateTree(uint32_t index, char* path, char* position) {
  for (;;) {
    if (index >= FolderCount() || g_visitsLeft == 0) return kResultArchiveBroken;
    --g_visitsLeft;
    FolderRecord record = FolderAt(index);
    const char* name = ResolveName(record.name);
    char* behind = name ? AppendName(position, name) : nullptr;
    if (!behind) return kResultArchiveBroken;
    // The separator AppendName wrote goes while the folder is made.
    char* separator = CharPrevA(path, behind);
    *separator = 0;
    ResultCode code = CreateOneFolder(path);
    *separator = QX_PATH_SEPARATOR;
    if (code != kResultOk) return code;
    if (record.firstChild != 0) {
      code = CreateTree(record.firstChild, path, behind);
      if (code != kResultOk) return code;
    }
    if (record.nextSibling == 0) return kResultOk;
    index = record.nextSibling;
  }
}

}  // namespace

char* OutputPath() {
  return g_outputPath;
}

ResultCode PrepareRoot(char** rootEnd) {
  DWORD length = GetCurrentDirectoryA(kRootMaxLength + 1, g_outputPath);
  if (length == 0) return kResultSystemError;
  if (length > kRootMaxLength) {
    SetLastError(QX_ERROR_PATH_TOO_LONG);
    return kResultSystemError;
  }
  char* end = g_outputPath + length;
  // A drive root such as C:\ already ends with its separator.
  if (*CharPrevA(g_outputPath, end) != QX_PATH_SEPARATOR) {
    *end = QX_PATH_SEPARATOR;
    end = CharNextA(end);
    *end = 0;
  }
  *rootEnd = end;
  return kResultOk;
}

char* AppendName(char* position, const char* name) {
  if (!NameStaysInside(name)) return nullptr;
  int length = lstrlenA(name);
  // The name, its separator and the terminator must fit.
  if (position + length + 2 > g_outputPath + kOutputPathSize) return nullptr;
  lstrcpyA(position, name);
  char* end = position + length;
  end[0] = QX_PATH_SEPARATOR;
  end[1] = 0;
  return end + 1;
}

int BuildFolderPath(uint32_t start, uint16_t folderId, char* position) {
  g_visitsLeft = FolderCount();
  return FindFolder(start, folderId, position);
}

ResultCode CreatePathFolders(char* path, char* position) {
  for (char* p = position; *p; p = CharNextA(p)) {
    if (*p != QX_PATH_SEPARATOR) continue;
    *p = 0;
    ResultCode code = CreateOneFolder(path);
    *p = QX_PATH_SEPARATOR;
    if (code != kResultOk) return code;
  }
  return kResultOk;
}

ResultCode CreateFolderTree(uint32_t start, char* path, char* position) {
  if (FolderCount() == 0) return kResultOk;
  g_visitsLeft = FolderCount();
  return CreateTree(start, path, position);
}
