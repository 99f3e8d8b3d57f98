// SPDX-License-Identifier: BSD-2-Clause
// The host layer on Windows: the wide API throughout. Paths come in as
// UTF-8 with '/' or '\' between folders and go to the system as UTF-16,
// with the "\\?\" prefix when they are long; names read from the system go
// back as UTF-8 (an unpaired surrogate as its three bytes, so that the name
// still opens the file, though the archive's name rule refuses it).
// Symbolic links and junctions count as links; other reparse points (cloud
// placeholders, deduplicated files) as what they stand for.
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>
// After windows.h, which it needs:
#include <shellapi.h>

#include <algorithm>
#include <random>

#include "format/format.h"
#include "host.h"
#include "windows_internal.h"

namespace qxpack::host {

using win::CreateHeld;
using win::CreateNew;
using win::FromHandle;
using win::FullWide;
using win::Handle;
using win::kShareAll;
using win::SystemPath;
using win::Utf8;
using win::Wide;

namespace {

constexpr int64_t kUnixEpochInFileTime = 116444736000000000LL;  // 1970 in 100 ns since 1601
constexpr int64_t kFileTimePerSecond = 10000000;

int64_t Seconds(const FILETIME& t) {
  const int64_t ticks =
      static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) -
      kUnixEpochInFileTime;
  // Whole seconds, rounded down also before 1970.
  return ticks >= 0 ? ticks / kFileTimePerSecond
                    : -((-ticks + kFileTimePerSecond - 1) / kFileTimePerSecond);
}

FILETIME FileTime(int64_t seconds) {
  const uint64_t ticks = static_cast<uint64_t>(seconds * kFileTimePerSecond + kUnixEpochInFileTime);
  FILETIME t;
  t.dwLowDateTime = static_cast<DWORD>(ticks);
  t.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return t;
}

constexpr DWORD kArchiveAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                     FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

// Whether the reparse point open as `handle` is a link: a symbolic link or
// a junction.
bool IsLink(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) return true;
  return tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT;
}

bool FillFrom(HANDLE handle, FileInfo* info) {
  BY_HANDLE_FILE_INFORMATION data;
  if (!GetFileInformationByHandle(handle, &data)) return false;
  const DWORD a = data.dwFileAttributes;
  if ((a & FILE_ATTRIBUTE_REPARSE_POINT) && IsLink(handle)) {
    info->kind = Kind::kLink;
  } else if (a & FILE_ATTRIBUTE_DIRECTORY) {
    info->kind = Kind::kFolder;
  } else if (a & FILE_ATTRIBUTE_DEVICE) {
    info->kind = Kind::kOther;
  } else {
    // (What has file information is on a disk: pipes and consoles have none.)
    info->kind = Kind::kFile;
  }
  info->size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  info->id = {data.dwVolumeSerialNumber,
              (static_cast<uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow};
  info->writeTime = Seconds(data.ftLastWriteTime);
  info->accessTime = Seconds(data.ftLastAccessTime);
  info->createTime = Seconds(data.ftCreationTime);
  info->attributes = static_cast<uint16_t>(a & kArchiveAttributes);
  info->mode.reset();
  return true;
}

// Opens what `path` names to read its information, a folder too.
HANDLE OpenForInfo(const std::wstring& path, bool followLinks) {
  return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                     nullptr);
}

// The information of the entry at `path` (a link itself unless followLinks),
// with the system's error kept when that fails.
bool InfoAt(const std::wstring& path, bool followLinks, FileInfo* info) {
  HANDLE h = OpenForInfo(path, followLinks);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = FillFrom(h, info);
  const DWORD error = GetLastError();
  CloseHandle(h);
  SetLastError(error);
  return ok;
}

// The random part of temporary names.
unsigned RandomNumber() {
  static std::mt19937 random(std::random_device{}() ^ GetCurrentProcessId() ^ GetTickCount());
  return static_cast<unsigned>(random());
}

}  // namespace

// ---- Errors ----------------------------------------------------------------

std::string ErrorText() {
  const DWORD code = GetLastError();
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = n > 0 && text ? Utf8(text, n) : "error " + std::to_string(code);
  if (text) LocalFree(text);
  while (!out.empty() &&
         (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) {
    out.pop_back();
  }
  SetLastError(code);
  return out;
}

bool NotFound() {
  const DWORD code = GetLastError();
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

void SetNotAFolder() {
  SetLastError(ERROR_DIRECTORY);
}

// ---- Paths -----------------------------------------------------------------

const char kSeparators[] = "/\\";

bool IsAbsolute(const std::string& path) {
  if (!path.empty() && IsSeparator(path[0])) return true;
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

std::filesystem::path FsPath(const std::string& path) {
  return std::filesystem::path(Wide(path));
}

std::string Utf8Path(const std::filesystem::path& path) {
  return Utf8(path.wstring());
}

// ---- The program -----------------------------------------------------------

const bool kWindowsHost = true;

std::vector<std::string> Arguments(int, char**) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 1; wide && i < count; ++i) arguments.push_back(Utf8(std::wstring(wide[i])));
  if (wide) LocalFree(wide);
  return arguments;
}

std::string ProgramPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return "";
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  if (path.rfind(L"\\\\?\\", 0) == 0) path = path.substr(4);
  return Utf8(path);
}

bool StderrIsTerminal() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

// ---- Files -----------------------------------------------------------------

bool Stat(const std::string& path, bool followLinks, FileInfo* info) {
  return InfoAt(SystemPath(path), followLinks, info);
}

File::~File() {
  if (valid()) CloseHandle(Handle(*this));
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (valid()) CloseHandle(Handle(*this));
    native_ = other.native_;
    other.native_ = kInvalid;
  }
  return *this;
}

bool File::Close() {
  if (!valid()) return true;
  HANDLE h = Handle(*this);
  native_ = kInvalid;
  return CloseHandle(h) != 0;
}

namespace {

File OpenReadWide(const std::wstring& wide, bool keepAccessTime, bool noFollow) {
  const DWORD access = GENERIC_READ | (keepAccessTime ? FILE_WRITE_ATTRIBUTES : 0);
  const DWORD flags = FILE_FLAG_SEQUENTIAL_SCAN | (noFollow ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  HANDLE h = CreateFileW(wide.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE && keepAccessTime) {
    h = CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
  } else if (h != INVALID_HANDLE_VALUE && keepAccessTime) {
    // Reading through this handle leaves the access time alone.
    FILETIME keep;
    keep.dwLowDateTime = 0xFFFFFFFF;
    keep.dwHighDateTime = 0xFFFFFFFF;
    SetFileTime(h, nullptr, &keep, nullptr);
  }
  if (h != INVALID_HANDLE_VALUE && noFollow) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
        (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsLink(h)) {
      CloseHandle(h);
      SetLastError(ERROR_CANT_ACCESS_FILE);
      return File();
    }
  }
  return FromHandle(h);
}

}  // namespace

File OpenRead(const std::string& path, bool keepAccessTime, bool noFollow) {
  return OpenReadWide(SystemPath(path), keepAccessTime, noFollow);
}

bool Info(const File& file, FileInfo* info) {
  return FillFrom(Handle(file), info);
}

bool Read(const File& file, uint8_t* data, size_t size, size_t* got) {
  DWORD n = 0;
  const DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  if (!ReadFile(Handle(file), data, want, &n, nullptr)) {
    // A pipe whose writer is gone has ended.
    if (GetLastError() == ERROR_BROKEN_PIPE) {
      *got = 0;
      return true;
    }
    return false;
  }
  *got = n;
  return true;
}

bool ReadAt(const File& file, uint64_t position, uint8_t* data, size_t size, size_t* got) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(position);
  at.OffsetHigh = static_cast<DWORD>(position >> 32);
  DWORD n = 0;
  const DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  if (!ReadFile(Handle(file), data, want, &n, &at)) {
    if (GetLastError() == ERROR_HANDLE_EOF) {
      *got = 0;
      return true;
    }
    return false;
  }
  *got = n;
  return true;
}

bool WriteAll(const File& file, const uint8_t* data, size_t size) {
  while (size > 0) {
    DWORD n = 0;
    if (!WriteFile(Handle(file), data, static_cast<DWORD>(std::min<size_t>(size, 1u << 30)), &n,
                   nullptr) ||
        n == 0) {
      return false;
    }
    data += n;
    size -= n;
  }
  return true;
}

bool WriteAllAt(const File& file, uint64_t position, const uint8_t* data, size_t size) {
  while (size > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD n = 0;
    if (!WriteFile(Handle(file), data, static_cast<DWORD>(std::min<size_t>(size, 1u << 30)), &n,
                   &at) ||
        n == 0) {
      return false;
    }
    data += n;
    position += n;
    size -= n;
  }
  return true;
}

bool Truncate(const File& file, uint64_t size) {
  FILE_END_OF_FILE_INFO end;
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  return SetFileInformationByHandle(Handle(file), FileEndOfFileInfo, &end, sizeof end) != 0;
}

bool ListFolder(const std::string& path, std::vector<std::string>* names) {
  std::wstring pattern = SystemPath(path);
  if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                              nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names->push_back(Utf8(name));
  } while (FindNextFileW(h, &found));
  const DWORD error = GetLastError();
  FindClose(h);
  SetLastError(error);
  return error == ERROR_NO_MORE_FILES;
}

std::optional<std::string> RealPath(const std::string& path) {
  HANDLE h = OpenForInfo(SystemPath(path), true);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::wstring full(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, full.data(), static_cast<DWORD>(full.size()), 0);
  if (n >= full.size()) {
    full.resize(n + 1);
    n = GetFinalPathNameByHandleW(h, full.data(), static_cast<DWORD>(full.size()), 0);
  }
  CloseHandle(h);
  if (n == 0 || n >= full.size()) return std::nullopt;
  full.resize(n);
  if (full.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    full = L"\\\\" + full.substr(8);
  } else if (full.rfind(L"\\\\?\\", 0) == 0) {
    full = full.substr(4);
  }
  return Utf8(full);
}

// ---- The file qxpack create writes -----------------------------------------

namespace {

// Creates a new file at where(suffix) for a random suffix ".qxpack-XXXXXXXX",
// trying others while the name is taken; sets *suffix to the one it took.
template <typename Where>
File CreateWithRandomSuffix(Where where, DWORD access, std::string* suffix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    char text[32];
    snprintf(text, sizeof text, ".qxpack-%08x", RandomNumber());
    const std::wstring path = where(text);
    File file = CreateHeld(path, [&] { return CreateNew(path, access, FILE_ATTRIBUTE_NORMAL); });
    if (file.valid()) {
      *suffix = text;
      return file;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  return File();
}

}  // namespace

File CreateBeside(const std::string& path, std::string* temporary) {
  std::string suffix;
  File file =
      CreateWithRandomSuffix([&](const char* text) { return FullWide(SystemPath(path + text)); },
                             GENERIC_READ | GENERIC_WRITE | DELETE, &suffix);
  if (file.valid()) *temporary = path + suffix;
  return file;
}

bool MakeExecutable(const File&) {
  return true;
}

bool Replace(const std::string& from, const std::string& to) {
  return MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(), MOVEFILE_REPLACE_EXISTING) !=
         0;
}

bool Remove(const std::string& path) {
  return DeleteFileW(SystemPath(path).c_str()) != 0;
}

File CreateNameless(const std::string& folder) {
  // Windows removes a file opened to be deleted on close when its last
  // handle closes, however the process ends.
  const std::string base = (folder.empty() ? std::string(".") : folder) + "\\.qxpack-list-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    snprintf(suffix, sizeof suffix, "%08x", RandomNumber());
    HANDLE h =
        CreateNew(SystemPath(base + suffix), GENERIC_READ | GENERIC_WRITE,
                  FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE);
    if (h != INVALID_HANDLE_VALUE) return FromHandle(h);
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  return File();
}

// ---- Folders written into --------------------------------------------------

namespace {

// A folder's handle that keeps it where it is while it is open (no sharing
// of deletion: it can be neither removed nor renamed), without following
// a link.
HANDLE OpenFolderHandle(const std::wstring& path, bool followLinks) {
  return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                     nullptr);
}

// The path of `name` in `folder`, where `name` is one component once
// converted too: not empty, not "." or "..", without a separator, a drive's
// or a stream's colon, or a character that no well-formed UTF-8 gave.
// Otherwise "" (which names no file), with ERROR_INVALID_NAME.
std::wstring Child(const Folder& folder, const std::string& name) {
  const std::wstring wide = Wide(name);
  if (wide.empty() || wide == L"." || wide == L".." ||
      wide.find_first_of(L"\\/:\uFFFD") != std::wstring::npos) {
    SetLastError(ERROR_INVALID_NAME);
    return L"";
  }
  return SystemPath(folder.path + "\\" + name);
}

}  // namespace

bool OpenRoot(const std::string& path, Folder* folder) {
  const std::wstring full = FullWide(SystemPath(path));
  HANDLE h = OpenFolderHandle(full, true);
  if (h == INVALID_HANDLE_VALUE) return false;
  folder->handle = FromHandle(h);
  folder->path = Utf8(full);
  return true;
}

FolderResult OpenChild(const Folder& parent, const std::string& name, bool create, Folder* child,
                       uint16_t) {
  const std::wstring path = Child(parent, name);
  HANDLE h = OpenFolderHandle(path, false);
  if (h == INVALID_HANDLE_VALUE && NotFound() && create) {
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      return FolderResult::kNotCreated;
    }
    h = OpenFolderHandle(path, false);
  }
  if (h == INVALID_HANDLE_VALUE) return FolderResult::kFailed;
  File handle = FromHandle(h);
  FileInfo info;
  if (!FillFrom(h, &info)) return FolderResult::kFailed;
  if (info.kind == Kind::kLink) return FolderResult::kLink;
  if (info.kind != Kind::kFolder) {
    SetNotAFolder();
    return FolderResult::kNotAFolder;
  }
  child->handle = std::move(handle);
  child->path = parent.path + "\\" + name;
  return FolderResult::kOpened;
}

bool StatIn(const Folder& folder, const std::string& name, FileInfo* info) {
  return InfoAt(Child(folder, name), false, info);
}

// By its path below a folder that OpenRoot or OpenChild opened: those
// handles share neither deletion nor renaming (no FILE_SHARE_DELETE), so no
// folder on the way can be replaced while they are held, and the file itself
// is opened with FILE_FLAG_OPEN_REPARSE_POINT, a link refused. (CreateFileW,
// "dwShareMode" and "FILE_FLAG_OPEN_REPARSE_POINT":
// https://learn.microsoft.com/en-us/windows/win32/api/fileapi/nf-fileapi-createfilew)
File OpenReadIn(const Folder& folder, const std::string& name, bool keepAccessTime) {
  const std::wstring path = Child(folder, name);
  if (path.empty()) return File();
  return OpenReadWide(path, keepAccessTime, true);
}

File CreateTemporaryIn(const Folder& folder, std::string* name) {
  return CreateWithRandomSuffix([&](const char* text) { return Child(folder, text); },
                                GENERIC_WRITE | FILE_WRITE_ATTRIBUTES | DELETE, name);
}

bool RenameIn(const Folder& folder, const std::string& from, const std::string& to) {
  const std::wstring target = Child(folder, to);
  // A read-only file is not replaced: it loses the attribute first (it is
  // replaced right after, or stays as it was but writable).
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
      !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    SetFileAttributesW(target.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  if (MoveFileExW(Child(folder, from).c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return true;
  }
  const DWORD error = GetLastError();
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    SetFileAttributesW(target.c_str(), attributes);
  }
  SetLastError(error);
  return false;
}

bool RemoveIn(const Folder& folder, const std::string& name) {
  return DeleteFileW(Child(folder, name).c_str()) != 0;
}

bool RestoreFolder(const Folder& folder, std::optional<int64_t> writeTime,
                   std::optional<uint16_t>) {
  if (!writeTime) return true;
  // Opened once more to write its times, as itself: the handle held keeps
  // the folder in its place, so the path still names it.
  HANDLE h =
      CreateFileW(SystemPath(folder.path).c_str(), FILE_WRITE_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const FILETIME write = FileTime(*writeTime);
  const bool done = SetFileTime(h, nullptr, nullptr, &write) != 0;
  CloseHandle(h);
  return done;
}

bool Restore(const File& file, const Restored& r) {
  FILE_BASIC_INFO basic{};
  const FILETIME create = FileTime(r.createTime);
  const FILETIME access = FileTime(r.accessTime);
  const FILETIME write = FileTime(r.writeTime);
  basic.CreationTime.LowPart = create.dwLowDateTime;
  basic.CreationTime.HighPart = static_cast<LONG>(create.dwHighDateTime);
  basic.LastAccessTime.LowPart = access.dwLowDateTime;
  basic.LastAccessTime.HighPart = static_cast<LONG>(access.dwHighDateTime);
  basic.LastWriteTime.LowPart = write.dwLowDateTime;
  basic.LastWriteTime.HighPart = static_cast<LONG>(write.dwHighDateTime);
  // ChangeTime 0: left as the system keeps it.
  const DWORD attributes = r.attributes & kArchiveAttributes;
  basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(Handle(file), FileBasicInfo, &basic, sizeof basic) != 0;
}

}  // namespace qxpack::host
