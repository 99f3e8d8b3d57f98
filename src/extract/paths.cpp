// SPDX-License-Identifier: BSD-2-Clause
#include "extract/paths.h"

#include "archive/catalogue.h"
#include "format/name_rule.h"
#include "platform/platform.h"

namespace {

// The name rule steps through names by the code page, like every path here.
const char* NextInCodePage(const char* current) {
  return CharNextA(current);
}

bool LeadInCodePage(char c) {
  return IsDBCSLeadByte(static_cast<BYTE>(c)) != FALSE;
}

char g_outputPath[kOutputPathSize];

// Why the last composition of a path failed (PathFailure).
ResultCode g_pathFailure;

// The walk over the folder tree visits each record at most once; more
// visits than records mean the links form a loop.
uint32_t g_visitsLeft;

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
  int end;             // how the walk ended: 0 at the end of the tree, -1 broken
  ResultCode failure;  // why it broke
  uint32_t steps;      // records visited before that
  uint16_t record[kMaxFolders];
  uint16_t parent[kMaxFolders];         // kNoStep on the top level
  uint16_t firstStep[kMaxFolders + 1];  // by folderId; kNoStep: not reached
} g_index;

// Walks the chain that starts at `index`, children first. Returns 0 at its
// end, -1 when the tree breaks.
int IndexChain(uint32_t index, uint16_t parent, char* position) {
  for (;;) {
    if (index >= FolderCount() || g_index.steps >= FolderCount()) {
      g_pathFailure = kResultArchiveBroken;
      return -1;
    }
    FolderRecord record = FolderAt(index);
    const char* name = ResolveName(record.name);
    char* behind = name ? AppendName(position, name) : nullptr;
    if (!behind) return -1;
    const uint16_t step = static_cast<uint16_t>(g_index.steps++);
    g_index.record[step] = static_cast<uint16_t>(index);
    g_index.parent[step] = parent;
    if (g_index.firstStep[record.folderId] == kNoStep) g_index.firstStep[record.folderId] = step;
    if (record.firstChild != 0 && IndexChain(record.firstChild, step, behind) != 0) return -1;
    if (record.nextSibling == 0) return 0;
    index = record.nextSibling;
  }
}

void BuildFolderIndex(char* position) {
  g_index.steps = 0;
  for (uint32_t i = 0; i <= kMaxFolders; ++i) g_index.firstStep[i] = kNoStep;
  g_index.end = IndexChain(0, kNoStep, position);
  g_index.failure = g_pathFailure;
  g_index.built = true;
}

// Creates the folder that `path` names unless it exists as a folder.
ResultCode CreateOneFolder(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return CreateDirectoryA(path, nullptr) ? kResultOk : kResultSystemError;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return kResultOk;
  // No call failed: the error shown is the one creating the folder gives.
  SetLastError(QX_ERROR_FOLDER_TAKEN);
  return kResultSystemError;
}

ResultCode CreateTree(uint32_t index, char* path, char* position) {
  for (;;) {
    if (index >= FolderCount() || g_visitsLeft == 0) return kResultArchiveBroken;
    --g_visitsLeft;
    FolderRecord record = FolderAt(index);
    const char* name = ResolveName(record.name);
    char* behind = name ? AppendName(position, name) : nullptr;
    if (!behind) return kResultArchiveBroken;
    // The separator AppendName wrote (the byte before `behind`) goes while
    // the folder is made. Its place is known: stepping back over it by the
    // code page could land on a lead byte instead.
    char* separator = behind - 1;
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
    *end++ = QX_PATH_SEPARATOR;
    *end = 0;
  }
  *rootEnd = end;
  g_index.built = false;  // a new extraction walks the tree anew
  return kResultOk;
}

char* AppendName(char* position, const char* name) {
  g_pathFailure = kResultArchiveBroken;
  if (!NameStaysInside(name, NextInCodePage, static_cast<NameRules>(QX_NAME_RULES))) return nullptr;
  if (!EndsInWholeCharacter(name, NextInCodePage, LeadInCodePage)) return nullptr;
  int length = lstrlenA(name);
  // The name, its separator and the terminator must fit (compared as
  // counts: a name can be far longer than the buffer).
  if (length + 2 > kOutputPathSize - (position - g_outputPath)) {
    SetLastError(QX_ERROR_PATH_TOO_LONG);
    g_pathFailure = kResultSystemError;
    return nullptr;
  }
  lstrcpyA(position, name);
  char* end = position + length;
  end[0] = QX_PATH_SEPARATOR;
  end[1] = 0;
  return end + 1;
}

int BuildFolderPath(uint16_t folderId, char* position) {
  if (!g_index.built) BuildFolderIndex(position);
  const uint16_t found = g_index.firstStep[folderId];
  if (found == kNoStep) {
    g_pathFailure = g_index.failure;
    return g_index.end;
  }
  // The folders from the top down to the found one; each took its place in
  // the path during the walk, so each takes it again.
  uint16_t chain[kOutputPathSize / 2];
  int depth = 0;
  for (uint16_t step = found; step != kNoStep; step = g_index.parent[step]) {
    if (depth == kOutputPathSize / 2) {
      g_pathFailure = kResultArchiveBroken;
      return -1;
    }
    chain[depth++] = g_index.record[step];
  }
  while (depth > 0) {
    const char* name = ResolveName(FolderAt(chain[--depth]).name);
    position = name ? AppendName(position, name) : nullptr;
    if (!position) return -1;
  }
  return 1;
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

ResultCode PathFailure() {
  return g_pathFailure;
}

ResultCode CreateFolderTree(uint32_t start, char* path, char* position) {
  if (FolderCount() == 0) return kResultOk;
  // The whole tree is walked first: a broken tree or a path too long is
  // found before any folder is created.
  if (!g_index.built) BuildFolderIndex(position);
  if (g_index.end != 0) return g_index.failure;
  g_visitsLeft = FolderCount();
  return CreateTree(start, path, position);
}
