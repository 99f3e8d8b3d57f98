// SPDX-License-Identifier: BSD-2-Clause
#include "extract/take_name.h"

namespace {

bool Replace(const char* temporary, const char* path) {
  return MoveFileExA(temporary, path, MOVEFILE_REPLACE_EXISTING) != FALSE;
}

#if !QX_RENAME_REPLACES_READ_ONLY
// Here a rename refuses to replace a read-only file, and a read-only file
// cannot be removed: those attributes have to go first. They belong to the
// file, shared by all its names, so they are changed only through a handle
// on the entry itself (a link is not followed) and put back through it.

// The attributes this code may set and put back.
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                      FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Opens the entry itself (one copy of the call: the stub's size is bounded).
__attribute__((noinline)) HANDLE OpenEntry(const char* path) {
  return CreateFileA(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Sets one thing of the open entry: its attributes (FileBasicInfo; its
// times stay), or whether its name goes when the handle closes
// (FileDispositionInfo, whose one field is the first byte).
bool SetInfo(HANDLE entry, FILE_INFO_BY_HANDLE_CLASS kind, DWORD value) {
  FILE_BASIC_INFO info = {};
  if (kind == FileBasicInfo) {
    info.FileAttributes = value;
  } else {
    *reinterpret_cast<BOOLEAN*>(&info) = static_cast<BOOLEAN>(value);
  }
  return SetFileInformationByHandle(entry, kind, &info, sizeof info) != FALSE;
}

void SetEntryAttributes(const char* path, DWORD attributes) {
  HANDLE entry = OpenEntry(path);
  if (entry == INVALID_HANDLE_VALUE) return;
  SetInfo(entry, FileBasicInfo, attributes);
  CloseHandle(entry);
}
#endif

}  // namespace

bool TakeName(const char* temporary, const char* path, DWORD existing) {
  // The rename replaces the entry itself, whatever it is, and changes
  // nothing else. That is enough wherever it is allowed: for an entry that
  // is not read-only, and under Wine for any entry (Wine replaces a
  // read-only file, and shows a Unix symbolic link as the file it points
  // to, so that a change made through such an entry would reach that file).
  if (Replace(temporary, path)) return true;
#if !QX_RENAME_REPLACES_READ_ONLY
  // Windows refuses: a read-only or system entry loses those attributes
  // first, through a handle on the entry itself.
  if (existing == INVALID_FILE_ATTRIBUTES ||
      !(existing & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM))) {
    return false;
  }
  const DWORD own = existing & kSettableAttributes;
  HANDLE entry = OpenEntry(path);
  if (entry == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool cleared = GetFileInformationByHandle(entry, &info) &&
                 SetInfo(entry, FileBasicInfo, FILE_ATTRIBUTE_NORMAL);
  const bool shared = cleared && info.nNumberOfLinks > 1;
  if (shared) {
    // The attributes belong to the file, which stays under its other
    // names: this name is removed rather than replaced, and the attributes
    // come back through the same handle before it closes and the name
    // goes. Should they not come back, the name stays as well.
    cleared = SetInfo(entry, FileDispositionInfo, TRUE);
    if (!SetInfo(entry, FileBasicInfo, own)) {
      SetInfo(entry, FileDispositionInfo, FALSE);
      SetInfo(entry, FileBasicInfo, own);
      cleared = false;
    }
  }
  CloseHandle(entry);
  if (cleared && Replace(temporary, path)) return true;
  if (!shared) {
    // The entry stays: so do its attributes.
    const DWORD error = GetLastError();
    SetEntryAttributes(path, own);
    SetLastError(error);
  }
  return false;
#else
  (void)existing;
  return false;
#endif
}
