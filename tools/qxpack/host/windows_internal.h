// SPDX-License-Identifier: BSD-2-Clause
// What the Windows files of the host layer share: text and paths as the
// wide API takes them, handles, and the temporary files held for removal
// when qxpack is interrupted.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "host.h"

namespace qxpack::host::win {

// UTF-8 as UTF-16 (an invalid byte as U+FFFD), and back (an unpaired
// surrogate as its three bytes).
std::wstring Wide(const std::string& text);
std::string Utf8(const wchar_t* text, size_t size);
std::string Utf8(const std::wstring& text);

// `path` as the wide API takes it: '\' between folders, and long ones
// absolute with the "\\?\" prefix (which takes no '/' and no "." or "..").
std::wstring SystemPath(const std::string& path);
// `path` whole, whatever the current folder.
std::wstring FullWide(const std::wstring& path);

inline HANDLE Handle(const File& file) {
  return reinterpret_cast<HANDLE>(file.native());
}
inline File FromHandle(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? File() : File(reinterpret_cast<intptr_t>(handle));
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A new file (none of that name before), shared for every use.
HANDLE CreateNew(const std::wstring& path, DWORD access, DWORD flags);

// Creates a temporary file with `create` and holds it, with its handle, for
// removal on interruption (see HoldTemporary); invalid once interrupted.
File CreateHeld(const std::wstring& path, const std::function<HANDLE()>& create);

// Puts the console's output code page back (PrepareConsole).
void RestoreConsole();

}  // namespace qxpack::host::win
