// SPDX-License-Identifier: BSD-2-Clause
// A Windows test program: the stub's TakeName where a rename refuses to
// replace a read-only file, as Windows does and Wine does not. It compiles
// the stub's own take_name.cpp with its rename going through RefusingMove,
// which refuses as Windows would (or refuses every rename, for the failure
// cases), and runs the cases in the current folder, which must be empty.
// Prints one line per failed check and ends with 0 when all hold.
#include <stdio.h>

#include <initializer_list>

#include "platform/platform.h"

namespace {

bool g_refuseAll = false;  // every rename fails, as a rename may for other reasons
int g_failures = 0;

BOOL RefusingMove(LPCSTR from, LPCSTR to, DWORD flags) {
  const DWORD target = GetFileAttributesA(to);
  if (g_refuseAll || ((flags & MOVEFILE_REPLACE_EXISTING) && target != INVALID_FILE_ATTRIBUTES &&
                      (target & FILE_ATTRIBUTE_READONLY))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return MoveFileExA(from, to, flags);
}

}  // namespace

#define MoveFileExA RefusingMove
#include "extract/take_name.cpp"
#undef MoveFileExA

namespace {

void Check(bool holds, const char* what, const char* scenario) {
  if (holds) return;
  printf("%s: %s\n", scenario, what);
  ++g_failures;
}

void Write(const char* name, const char* text) {
  HANDLE file = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written;
  WriteFile(file, text, lstrlenA(text), &written, nullptr);
  CloseHandle(file);
}

// The file's text ("" when it cannot be read), and its number of names.
const char* Read(const char* name, DWORD* links = nullptr) {
  static char text[64];
  text[0] = 0;
  HANDLE file =
      CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return text;
  DWORD got = 0;
  ReadFile(file, text, sizeof text - 1, &got, nullptr);
  text[got] = 0;
  BY_HANDLE_FILE_INFORMATION info;
  if (links && GetFileInformationByHandle(file, &info)) *links = info.nNumberOfLinks;
  CloseHandle(file);
  return text;
}

bool ReadOnly(const char* name) {
  const DWORD attributes = GetFileAttributesA(name);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

void Clean() {
  for (const char* name : {"outside.txt", "name.txt", "new.tmp"}) {
    SetFileAttributesA(name, FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(name);
  }
}

// "name.txt" a second name of the read-only "outside.txt", or (shared
// false) a read-only file of its own; "new.tmp" the file to take its name.
bool Prepare(bool shared) {
  Clean();
  Write("new.tmp", "new");
  if (shared) {
    Write("outside.txt", "outside");
    if (!CreateHardLinkA("name.txt", "outside.txt", nullptr)) return false;
    SetFileAttributesA("outside.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
  } else {
    Write("name.txt", "old");
    SetFileAttributesA("name.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
  }
  return true;
}

}  // namespace

int main() {
  for (const bool shared : {true, false}) {
    for (const bool refused : {false, true}) {
      char scenario[80];
      wsprintfA(scenario, "%s%s", shared ? "a second name of a read-only file" : "a read-only file",
                refused ? ", every rename refused" : "");
      if (!Prepare(shared)) {
        Check(false, "CreateHardLinkA failed", scenario);
        continue;
      }
      g_refuseAll = refused;
      const bool taken = TakeName("new.tmp", "name.txt", GetFileAttributesA("name.txt"));
      const DWORD error = GetLastError();
      g_refuseAll = false;
      Check(taken == !refused, "TakeName's result", scenario);
      if (shared) {
        // The file elsewhere: its content, attributes and other name stay.
        DWORD links = 0;
        Check(lstrcmpA(Read("outside.txt", &links), "outside") == 0, "outside.txt's content",
              scenario);
        Check(ReadOnly("outside.txt"), "outside.txt is no longer read-only", scenario);
        Check(links == 1, "outside.txt's number of names", scenario);
      }
      if (!refused) {
        Check(lstrcmpA(Read("name.txt"), "new") == 0, "name.txt's content", scenario);
        Check(GetFileAttributesA("new.tmp") == INVALID_FILE_ATTRIBUTES, "new.tmp still there",
              scenario);
      } else {
        Check(error == ERROR_ACCESS_DENIED, "the rename's error", scenario);
        // A sole name stays as it was; a second name is gone already.
        Check(lstrcmpA(Read("name.txt"), shared ? "" : "old") == 0, "name.txt's content", scenario);
        if (!shared) Check(ReadOnly("name.txt"), "name.txt is no longer read-only", scenario);
      }
    }
  }
  Clean();
  if (g_failures == 0) printf("every case holds\n");
  return g_failures == 0 ? 0 : 1;
}
