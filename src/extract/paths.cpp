// SPDX-License-Identifier: BSD-2-Clause
#include "extract/paths.h"

#include "archive/catalogue.h"
#include "archive/checks.h"
#include "extract/times.h"
#include "format/name_rule.h"
#include "platform/platform.h"

namespace {

// The name rule steps through names by the code page, like every path here.
const char* NextInCodePage(const char* current) {
  return CharNextA(current);
}

bool IsSeparator(char c) {
  return c == QX_PATH_SEPARATOR || c == QX_OTHER_PATH_SEPARATOR;
}

bool LeadInCodePage(char c) {
  return IsDBCSLeadByte(static_cast<BYTE>(c)) != FALSE;
}

// The search for a folder is one depth-first walk in pre-order from record 0
// that stops at the first record with the folder's identifier, and breaks at
// a record it cannot take (an index past the table, a loop, a bad name, a
// path too long). Its course does not depend on the folder searched for, so
// it is walked once per extraction and remembered: each step (a record
// visited) with the step of its parent, and each identifier's first step.
// A search is then a look-up, whatever the order of the files: without it,
// files that alternate between folders would each pay for a walk over up to
// 65535 records.
constexpr uint16_t kNoStep = 0xFFFF;
struct FolderIndex {
  bool built;
  ResultCode walk;  // 0: the whole tree was walked; else why the walk broke
  uint32_t steps;   // records visited before that
  uint16_t record[kMaxFolders];
  uint16_t parent[kMaxFolders];         // kNoStep on the top level
  uint16_t firstStep[kMaxFolders + 1];  // by folderId; kNoStep: not reached
  // The records of the path BuildFolderPath wrote last, from the top down:
  // CreatePathFolders creates them.
  uint16_t pathRecords[kOutputPathSize / 2];
  int pathDepth;
};

// The module's state, zero-filled until the first path is built.
struct PathsState {
  char outputPath[kOutputPathSize];
  // The walk over the folder tree visits each record at most once; more
  // visits than records mean the links form a loop.
  uint32_t visitsLeft;
  FolderIndex index;
};
PathsState g_paths;

// Walks the chain that starts at `index`, children first. Returns 0 at its
// end, or the code of the step that broke it.
ResultCode IndexChain(uint32_t index, uint16_t parent, char* position) {
  for (;;) {
    if (index >= FolderCount() || g_paths.index.steps >= FolderCount()) return kResultArchiveBroken;
    FolderRecord record = FolderAt(index);
    char* behind;
    ResultCode code = AppendName(position, ResolveName(record.name), &behind);
    if (code != kResultOk) return code;
    const uint16_t step = static_cast<uint16_t>(g_paths.index.steps++);
    g_paths.index.record[step] = static_cast<uint16_t>(index);
    g_paths.index.parent[step] = parent;
    if (g_paths.index.firstStep[record.folderId] == kNoStep)
      g_paths.index.firstStep[record.folderId] = step;
    if (record.firstChild != 0) {
      code = IndexChain(record.firstChild, step, behind);
      if (code != kResultOk) return code;
    }
    if (record.nextSibling == 0) return kResultOk;
    index = record.nextSibling;
  }
}

void BuildFolderIndex(char* position) {
  g_paths.index.steps = 0;
  for (uint32_t i = 0; i <= kMaxFolders; ++i) g_paths.index.firstStep[i] = kNoStep;
  g_paths.index.walk = IndexChain(0, kNoStep, position);
  g_paths.index.built = true;
}

// Creates the folder that `path` names, folder record `record` (kNoStep:
// none known), unless it exists as a folder. A folder whose mode the
// archive records is created with it: one that must be private is never
// open to others, not even for a moment.
ResultCode CreateOneFolder(const char* path, uint32_t record) {
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD mode = 0777;
    if (record != kNoStep) {
      const FolderMark mark = FolderMarkOf(record);
      if (mark.hasMode) mode = mark.mode;
    }
    return CreateDirectoryWithModeA(path, mode) ? kResultOk : kResultSystemError;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return kResultOk;
  // No call failed: the error shown is the one creating the folder gives.
  SetLastError(QX_ERROR_FOLDER_TAKEN);
  return kResultSystemError;
}

ResultCode CreateTree(uint32_t index, char* path, char* position) {
  for (;;) {
    if (index >= FolderCount() || g_paths.visitsLeft == 0) return kResultArchiveBroken;
    --g_paths.visitsLeft;
    FolderRecord record = FolderAt(index);
    char* behind;
    ResultCode code = AppendName(position, ResolveName(record.name), &behind);
    if (code != kResultOk) return code;
    // The separator AppendName wrote (the byte before `behind`) goes while
    // the folder is made. Its place is known: stepping back over it by the
    // code page could land on a lead byte instead.
    char* separator = behind - 1;
    *separator = 0;
    code = CreateOneFolder(path, index);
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

// Writes the path of the folder the walk reached at `step` at `position`,
// and keeps its records for CreatePathFolders.
ResultCode WriteStepPath(uint16_t step, char* position) {
  // The folders from the top down to that one; each took its place in the
  // path during the walk, so each takes it again.
  uint16_t chain[kOutputPathSize / 2];
  int depth = 0;
  g_paths.index.pathDepth = 0;
  for (; step != kNoStep; step = g_paths.index.parent[step]) {
    if (depth == kOutputPathSize / 2) return kResultArchiveBroken;
    chain[depth++] = g_paths.index.record[step];
  }
  while (depth > 0) {
    const uint16_t record = chain[--depth];
    const ResultCode code = AppendName(position, ResolveName(FolderAt(record).name), &position);
    if (code != kResultOk) return code;
    g_paths.index.pathRecords[g_paths.index.pathDepth++] = record;
  }
  return kResultOk;
}

}  // namespace

char* OutputPath() {
  return g_paths.outputPath;
}

int PathLength(const char* text, const char* end) {
#if QX_PATH_LENGTH_IN_UTF16
  constexpr UINT kCodePageUtf8 = 65001;
  // In UTF-8 every byte but a continuation byte starts a character, and a
  // character of four bytes takes two units; a double-byte code page's
  // characters take one each.
  const bool utf8 = GetACP() == kCodePageUtf8;
  int length = 0;
  for (const char* p = text; p < end && *p;) {
    const BYTE b = static_cast<BYTE>(*p);
    if (!utf8) {
      ++length;
      p = CharNextA(p);
      continue;
    }
    if ((b & 0xC0) != 0x80) length += b >= 0xF0 ? 2 : 1;
    ++p;
  }
  return length;
#else
  (void)text;
  return static_cast<int>(end - text);
#endif
}

int RoomAt(const char* position) {
  const int bytes = kOutputPathSize - 2 - static_cast<int>(position - g_paths.outputPath);
  const int room = kOutputPathMaxLength - PathLength(g_paths.outputPath, position);
  return room < bytes ? room : bytes;
}

ResultCode PrepareRoot(char** rootEnd, const char* given) {
  DWORD length;
  if (given) {
    length = static_cast<DWORD>(lstrlenA(given));
    if (length <= kRootMaxLength) lstrcpyA(g_paths.outputPath, given);
  } else {
    length = GetCurrentDirectoryA(kRootMaxLength + 1, g_paths.outputPath);
    if (length == 0) return kResultSystemError;
  }
  if (length > kRootMaxLength) {
    SetLastError(QX_ERROR_PATH_TOO_LONG);
    return kResultSystemError;
  }
  char* end = g_paths.outputPath + length;
  // A drive root such as C:\ already ends with its separator. The last
  // character is found walking forward: a step back from the end could land
  // on the second byte of a double-byte character.
  const char* last = g_paths.outputPath;
  for (const char* p = g_paths.outputPath; p < end; p = NextInCodePage(p)) last = p;
  if (!IsSeparator(*last)) {
    *end++ = QX_PATH_SEPARATOR;
    *end = 0;
  }
  *rootEnd = end;
  g_paths.index.built = false;  // a new extraction walks the tree anew
  g_paths.index.pathDepth = 0;
  return kResultOk;
}

ResultCode EnterFolder(const char* folder) {
  static char path[kOutputPathSize];
  const int length = lstrlenA(folder);
  if (length >= kOutputPathSize || PathLength(folder, folder + length) > kRootMaxLength) {
    SetLastError(QX_ERROR_PATH_TOO_LONG);
    return kResultSystemError;
  }
  lstrcpyA(path, folder);
  // No folder can be made for a drive ("C:") or a share ("\\server\share").
  char* p = path;
  if (QX_DRIVES && ((p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z') && p[1] == ':') {
    p += 2;
  } else if (QX_DRIVES && IsSeparator(p[0]) && IsSeparator(p[1])) {
    p += 2;
    for (int separators = 0; *p && separators < 2; p = CharNextA(p)) {
      if (IsSeparator(*p)) ++separators;
    }
  }
  // The folders along the path, each that ends at a separator, then the
  // folder itself.
  bool behindSeparator = true;  // no folder ends at a separator here
  for (; *p; p = CharNextA(p)) {
    const bool separator = IsSeparator(*p);
    if (separator && !behindSeparator) {
      const char c = *p;
      *p = 0;
      const ResultCode code = CreateOneFolder(path, kNoStep);
      *p = c;
      if (code != kResultOk) return code;
    }
    behindSeparator = separator;
  }
  // What stands there already must be a folder: not a file, not a device
  // (which some systems would take as the current folder all the same).
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (!CreateDirectoryA(path, nullptr)) return kResultSystemError;
  } else if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) !=
             FILE_ATTRIBUTE_DIRECTORY) {
    SetLastError(QX_ERROR_NOT_A_FOLDER);
    return kResultSystemError;
  }
  return SetCurrentDirectoryA(path) ? kResultOk : kResultSystemError;
}

void StartFilePaths(FilePathCursor* cursor, char* rootEnd) {
  cursor->rootEnd = rootEnd;
  cursor->namePosition = rootEnd;
  cursor->folder = 0;
  cursor->folderChanged = false;
}

ResultCode ComposeFilePath(FilePathCursor* cursor, const FileRecord& file) {
  cursor->folderChanged = file.folderId != cursor->folder;
  if (cursor->folderChanged) {
    cursor->folder = file.folderId;
    cursor->namePosition = cursor->rootEnd;
    *cursor->rootEnd = 0;
    if (cursor->folder != 0) {
      // A folder the tree does not hold, or a broken tree, is a broken
      // archive.
      const ResultCode code = BuildFolderPath(file.folderId, cursor->rootEnd);
      if (code != kResultOk) return code;
      cursor->namePosition = cursor->rootEnd + lstrlenA(cursor->rootEnd);
    }
  }
  // The whole path is composed, within the system's limit, before any
  // folder of it is created.
  char* end;
  const ResultCode code = AppendName(cursor->namePosition, ResolveName(file.name), &end);
  if (code != kResultOk) return code;
  // AppendName ends every name with a separator; a file has none.
  end[-1] = 0;
  return kResultOk;
}

ResultCode AppendName(char* position, const char* name, char** behind) {
  if (!name) return kResultArchiveBroken;
  if (!NameStaysInside(name, NextInCodePage, static_cast<NameRules>(QX_NAME_RULES))) {
    return kResultArchiveBroken;
  }
  if (!EndsInWholeCharacter(name, NextInCodePage, LeadInCodePage)) return kResultArchiveBroken;
  if (!QX_NAME_IN_CODE_PAGE(name)) return kResultArchiveBroken;
  int length = lstrlenA(name);
  // The path must stay within the system's limit, and the name, its
  // separator and the terminator within the buffer (compared as counts: a
  // name can be far longer than the buffer).
  if (length > kOutputPathSize - 2 - (position - g_paths.outputPath) ||
      PathLength(name, name + length) > RoomAt(position)) {
    SetLastError(QX_ERROR_PATH_TOO_LONG);
    return kResultSystemError;
  }
  lstrcpyA(position, name);
  char* end = position + length;
  end[0] = QX_PATH_SEPARATOR;
  end[1] = 0;
  *behind = end + 1;
  return kResultOk;
}

ResultCode BuildFolderPath(uint16_t folderId, char* position) {
  if (!g_paths.index.built) BuildFolderIndex(position);
  const uint16_t found = g_paths.index.firstStep[folderId];
  // Not reached: a tree that does not hold the folder is as broken as one
  // whose walk broke before it.
  if (found == kNoStep)
    return g_paths.index.walk != kResultOk ? g_paths.index.walk : kResultArchiveBroken;
  return WriteStepPath(found, position);
}

ResultCode CreatePathFolders(char* path, char* position) {
  int depth = 0;
  for (char* p = position; *p; p = CharNextA(p)) {
    if (*p != QX_PATH_SEPARATOR) continue;
    *p = 0;
    const uint32_t record =
        depth < g_paths.index.pathDepth ? g_paths.index.pathRecords[depth] : kNoStep;
    ++depth;
    ResultCode code = CreateOneFolder(path, record);
    *p = QX_PATH_SEPARATOR;
    if (code != kResultOk) return code;
  }
  return kResultOk;
}

ResultCode CreateFolderTree(uint32_t start, char* path, char* position) {
  if (FolderCount() == 0) return kResultOk;
  // The whole tree is walked first: a broken tree or a path too long is
  // found before any folder is created.
  if (!g_paths.index.built) BuildFolderIndex(position);
  if (g_paths.index.walk != kResultOk) return g_paths.index.walk;
  g_paths.visitsLeft = FolderCount();
  return CreateTree(start, path, position);
}

void RestoreFolders(char* position) {
  if (!HasFolderMarks() || FolderCount() == 0) return;
  if (!g_paths.index.built) BuildFolderIndex(position);
  // Children before their parents: a folder's time is set once nothing
  // below it changes any more, and a mode that shuts the owner out comes
  // after everything below it was reached.
  for (uint32_t step = g_paths.index.steps; step-- > 0;) {
    if (WriteStepPath(static_cast<uint16_t>(step), position) != kResultOk) continue;
    position[lstrlenA(position) - 1] = 0;  // the folder itself, without its separator
    const FolderMark mark = FolderMarkOf(g_paths.index.record[step]);
    HANDLE folder = OpenDirectoryA(g_paths.outputPath, position);
    if (folder == INVALID_HANDLE_VALUE) continue;
#if QX_UNIX_MODES
    if (mark.hasMode) SetUnixModeOfHandle(folder, mark.mode, FILE_ATTRIBUTE_DIRECTORY);
#endif
    if (mark.hasTime) {
      const FILETIME write = ToFileTime(mark.writeTime);
      SetFileTime(folder, nullptr, nullptr, &write);
    }
    CloseHandle(folder);
  }
  g_paths.index.pathDepth = 0;
}
