// SPDX-License-Identifier: BSD-2-Clause
// What the Windows stub needs beside the Win32 API itself: a folder opened
// for its times, never through a junction or symbolic link.
#include "platform/platform.h"

HANDLE OpenDirectoryA(LPSTR name, LPSTR below) {
  // Each folder on the way from `below` on, and the folder itself, must be
  // a folder of its own: a reparse point there (a junction, a symbolic
  // link) would lead elsewhere.
  for (LPSTR p = below;; p = CharNextA(p)) {
    const char c = *p;
    if (c != '\\' && c != 0) continue;
    *p = 0;
    const DWORD attributes = GetFileAttributesA(name);
    *p = c;
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      return INVALID_HANDLE_VALUE;
    }
    if (c == 0) break;
  }
  // Opened as itself (FILE_FLAG_OPEN_REPARSE_POINT): should a link take the
  // folder's place after the look above, its own time is set, not that of
  // what it leads to. A folder opens only with backup semantics.
  return CreateFileA(name, FILE_WRITE_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}
