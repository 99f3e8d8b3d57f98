// SPDX-License-Identifier: BSD-2-Clause
// The operating-system services of the stub under their Win32 names.
//
// On Windows this is <windows.h> itself. Elsewhere it declares a layer of our
// own (posix_*.cpp) with the same names, types and meanings, so that the
// rest of the stub is written once against one interface. Nothing outside
// src/platform knows which operating system it runs on; where behaviour must
// differ it asks one of the QX_ traits defined here.
#pragma once

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// The native path separator, as a character and as text.
#define QX_PATH_SEPARATOR '\\'
#define QX_PATH_SEPARATOR_TEXT "\\"
// The stub's own image, its headers first, where the loader placed it: the
// linker's symbol for it, which costs no import.
extern "C" IMAGE_DOS_HEADER __ImageBase;
inline HMODULE OwnModule() {
  return reinterpret_cast<HMODULE>(&__ImageBase);
}
// 1 where the stub opens its own file through argument 0 with ".exe"
// appended; 0 where it asks GetModuleFileNameA for its own path instead.
#define QX_OPEN_SELF_BY_ARGUMENT 1
// The system error shown when a path does not fit its buffer.
#define QX_ERROR_PATH_TOO_LONG ERROR_FILENAME_EXCED_RANGE
// The longest path the system's file calls take, and whether it counts
// UTF-16 units (1: a character of the code page is one, or two beyond the
// basic plane) rather than bytes (0).
#define QX_MAX_PATH_LENGTH (MAX_PATH - 1)
#define QX_PATH_LENGTH_IN_UTF16 1
// 1 where files carry Unix permission bits (SetUnixModeOfHandle exists).
#define QX_UNIX_MODES 0
// 1 where renaming a file over a read-only one replaces it; 0 where the
// read-only (and system) attribute must go first.
#define QX_RENAME_REPLACES_READ_ONLY 0
// The system error of a file created as new whose name is taken; also shown
// when something other than a file (a folder, a device) stands where a file
// is to be written.
#define QX_ERROR_FILE_EXISTS ERROR_FILE_EXISTS
// The system error of a folder to be created whose name something other than
// a folder (a file) has taken: what CreateDirectoryA gives for it.
#define QX_ERROR_FOLDER_TAKEN ERROR_ALREADY_EXISTS
// The system error of a path that was to name a folder and names a file or
// a device.
#define QX_ERROR_NOT_A_FOLDER ERROR_DIRECTORY
// The request for the stub's help text, as this system's users write it.
#define QX_HELP_OPTION "/?"
// Every spelling of that request, as the help text lists them.
#define QX_HELP_SPELLINGS "-h, -?, /?, --help"
// 1 where an argument that starts with '/' is an option too.
#define QX_SLASH_OPTIONS 1
// 1 where the stub splits its raw command line itself (SplitCommandLine);
// 0 where the system gives the arguments as they were passed (GivenArguments).
#define QX_SPLITS_COMMAND_LINE 1
// The other character that separates a path's components, where the system
// takes one; and 1 where a path may start at a drive ("C:") or a share
// ("\\server\\share\\"), which no folder can be made for.
#define QX_OTHER_PATH_SEPARATOR '/'
#define QX_DRIVES 1
// The exit code of an interrupted run, as the help text gives it.
#define QX_INTERRUPTED_TEXT "0xC000013A"
// The names this system cannot take (a NameRules value of format/name_rule.h):
// Windows reads dots-and-blanks components and device names specially.
#define QX_NAME_RULES 1
// True when the name `text` is valid in the code page names are read in (the
// process's ANSI code page: UTF-8 where the manifest's declaration is
// honoured): Windows would make anything else another name.
#define QX_NAME_IN_CODE_PAGE(text) \
  (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, (text), -1, nullptr, 0) != 0)
// 1 where the running program's PE headers are mapped at its module handle
// (and its signature's certificate table may follow the stub's own bytes).
#define QX_PE_HEADERS 1
// The exit code of a run ended by Ctrl+C, Ctrl+Break or the console closed:
// the interruption routine ends the process with it, as the system's own
// routine ends an interrupted console program. (0 elsewhere: the signal
// ends the process.)
#define QX_INTERRUPTED_EXIT STATUS_CONTROL_C_EXIT
// Not of Win32 (see the POSIX layer): folders have no Unix mode here.
inline BOOL CreateDirectoryWithModeA(LPCSTR name, DWORD) {
  return CreateDirectoryA(name, nullptr);
}
// Not of Win32 (see the POSIX layer). Here every folder of `name` from
// `below` on must be a folder that is no reparse point (a junction or
// symbolic link), and the folder is opened as itself for its times: a link
// put in its place meanwhile is not followed.
HANDLE OpenDirectoryA(LPSTR name, LPSTR below);
// Not of Win32 (see the POSIX layer): here the interruption routine runs on
// a thread of its own and holds nothing up, so there is nothing to defer.
#define DeferInterruptions() ((void)0)
#define AllowInterruptions() ((void)0)

#else  // POSIX layer

#include <stddef.h>
#include <stdint.h>

#define QX_PATH_SEPARATOR '/'
#define QX_PATH_SEPARATOR_TEXT "/"
#define QX_OPEN_SELF_BY_ARGUMENT 0
#define QX_ERROR_PATH_TOO_LONG 36 /* ENAMETOOLONG */
#define QX_MAX_PATH_LENGTH 4095
#define QX_PATH_LENGTH_IN_UTF16 0
#define QX_UNIX_MODES 1
#define QX_RENAME_REPLACES_READ_ONLY 1
#define QX_ERROR_FILE_EXISTS 17  /* EEXIST */
#define QX_ERROR_FOLDER_TAKEN 17 /* EEXIST */
#define QX_ERROR_NOT_A_FOLDER 20 /* ENOTDIR */
#define QX_HELP_OPTION "--help"
#define QX_HELP_SPELLINGS "-h, -?, --help"
#define QX_SLASH_OPTIONS 0
#define QX_SPLITS_COMMAND_LINE 0
#define QX_OTHER_PATH_SEPARATOR '/'
#define QX_DRIVES 0
#define QX_INTERRUPTED_TEXT "128 + signal (130: Ctrl+C)"
#define QX_NAME_RULES 0
#define QX_INTERRUPTED_EXIT 0                            // the signal ends the process
#define QX_NAME_IN_CODE_PAGE(text) ((void)(text), true)  // a name is its bytes
#define QX_PE_HEADERS 0

#define WINAPI
#define TRUE 1
#define FALSE 0

typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t UINT;
typedef size_t SIZE_T;
typedef char CHAR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef DWORD* LPDWORD;
typedef LONG* PLONG;
typedef void* HANDLE;
typedef void* HLOCAL;
typedef struct QxModule* HMODULE;
typedef struct QxWindow* HWND;
typedef HMODULE HINSTANCE;
typedef struct _SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;
typedef struct _OVERLAPPED* LPOVERLAPPED;

typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME;

typedef struct _WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
} WIN32_FILE_ATTRIBUTE_DATA;

typedef enum _GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard } GET_FILEEX_INFO_LEVELS;

#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define STD_INPUT_HANDLE ((DWORD)-10)
#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define STD_ERROR_HANDLE ((DWORD)-12)

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x1u
#define FILE_SHARE_WRITE 0x2u
#define FILE_SHARE_DELETE 0x4u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

#define FILE_ATTRIBUTE_READONLY 0x1u
#define FILE_ATTRIBUTE_HIDDEN 0x2u
#define FILE_ATTRIBUTE_SYSTEM 0x4u
#define FILE_ATTRIBUTE_DIRECTORY 0x10u
#define FILE_ATTRIBUTE_ARCHIVE 0x20u
#define FILE_ATTRIBUTE_DEVICE 0x40u
#define FILE_ATTRIBUTE_NORMAL 0x80u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu

#define ENABLE_PROCESSED_INPUT 0x1u
#define ENABLE_LINE_INPUT 0x2u
#define ENABLE_ECHO_INPUT 0x4u

#define LMEM_FIXED 0x0u
#define LMEM_ZEROINIT 0x40u
#define LPTR 0x40u

#define MOVEFILE_REPLACE_EXISTING 0x1u

#define CTRL_C_EVENT 0u
#define CTRL_BREAK_EVENT 1u
#define CTRL_CLOSE_EVENT 2u

#define FORMAT_MESSAGE_IGNORE_INSERTS 0x200u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x1000u

HANDLE GetStdHandle(DWORD which);
BOOL SetStdHandle(DWORD which, HANDLE handle);

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written,
               LPOVERLAPPED overlapped);
BOOL WriteConsoleA(HANDLE console, const void* buffer, DWORD toWrite, LPDWORD written,
                   LPVOID reserved);
BOOL GetConsoleMode(HANDLE console, LPDWORD mode);
// A terminal takes bytes as they are: there is no console code page (0), and
// none can be set. The ANSI code page is the locale's when it is UTF-8
// (65001), and otherwise none that Windows would name (0).
UINT GetConsoleOutputCP(void);
BOOL SetConsoleOutputCP(UINT codePage);
UINT GetACP(void);
BOOL SetConsoleMode(HANDLE console, DWORD mode);
// A terminal is no console of the stub's own: it belongs to a terminal
// emulator or a remote session, which draws it and keeps it open whatever
// the stub does. So no list of the processes on it is given
// (GetConsoleProcessList fails with 0), and there is no console window
// (GetConsoleWindow gives none, IsWindowVisible is FALSE).
DWORD GetConsoleProcessList(LPDWORD processes, DWORD count);
HWND GetConsoleWindow(void);
BOOL IsWindowVisible(HWND window);

// Not of Win32: the arguments as the kernel passed them to main, argument 0
// first, never split again. KeepGivenArguments is called by main before
// anything else; GivenArguments gives the list (null-terminated) and count.
void KeepGivenArguments(int count, char** list);
char** GivenArguments(int* count);
DWORD GetModuleFileNameA(HMODULE module, LPSTR name, DWORD size);
// The stub's own module, for LoadStringA.
HMODULE OwnModule();

// A file CreateFileA creates has the permission bits 0600 (its owner's
// alone, less the umask) until SetUnixModeOfHandle gives it its own.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE templateFile);
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method);
BOOL CloseHandle(HANDLE handle);
BOOL DeleteFileA(LPCSTR name);
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* access,
                 const FILETIME* write);
DWORD GetFileAttributesA(LPCSTR name);
// As on Windows, the attributes of the entry itself: a symbolic link is not
// followed (it has no attributes of its own here: nothing changes). A file
// with more than one name is left as it is, since its attributes are those
// of its other names too: FALSE with EMLINK.
BOOL SetFileAttributesA(LPCSTR name, DWORD attributes);
BOOL GetFileAttributesExA(LPCSTR name, GET_FILEEX_INFO_LEVELS level, LPVOID information);
// Not of Win32: sets the permission bits of the open file `file` to
// `mode & 0777` less the process's umask (never set-id or sticky bits), the
// read-only attribute taking the write bits away, in one step through the
// handle: nothing is looked up by name. For a folder (OpenDirectoryA),
// whose attributes say FILE_ATTRIBUTE_DIRECTORY, the bits stand as they are.
BOOL SetUnixModeOfHandle(HANDLE file, DWORD mode, DWORD attributes);
DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer);
// Makes the folder `name` the current folder. Links along the path are
// followed, as the caller wrote it; the folder itself may not be a symbolic
// link (ENOTDIR): below it nothing follows a link.
BOOL SetCurrentDirectoryA(LPCSTR name);
BOOL CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES security);
// Not of Win32: CreateDirectoryA, the new folder's permission bits
// `(mode & 0777) | 0700` less the umask from the start: others never get
// more than `mode` gives them, and its owner can fill it (its own mode is
// given later, through OpenDirectoryA).
BOOL CreateDirectoryWithModeA(LPCSTR name, DWORD mode);
// Not of Win32: opens the folder `name` so that its times (SetFileTime) and
// its mode (SetUnixModeOfHandle) can be set, never through a symbolic link
// below the current folder (that GetCurrentDirectoryA gave last): a link on
// the way or in the folder's place makes it fail. `below`, the position in
// `name` behind the current folder, is for Windows.
HANDLE OpenDirectoryA(LPSTR name, LPSTR below);
// Renames `existing` to `name`; with MOVEFILE_REPLACE_EXISTING a file of
// that name is replaced in one step. Here only a regular file is replaced: a
// folder, device, pipe or socket of that name makes the call fail.
BOOL MoveFileExA(LPCSTR existing, LPCSTR name, DWORD flags);

// The routine called when the run is interrupted: SIGINT and SIGQUIT
// arrive as CTRL_C_EVENT and CTRL_BREAK_EVENT, SIGHUP and SIGTERM as
// CTRL_CLOSE_EVENT. It runs inside the signal handler, so it may only use
// calls that are safe there (DeleteFileA, SetConsoleMode; a file may be
// removed while it is open).
// Returning FALSE lets the process end as the signal ends it (the terminal's
// own mode put back first). One routine is kept.
typedef BOOL(WINAPI* PHANDLER_ROUTINE)(DWORD event);
BOOL SetConsoleCtrlHandler(
    PHANDLER_ROUTINE routine,
    BOOL add);  // Not of Win32: the routine interrupts the thread it runs on, so a step it
// must not break into (a file created and recorded as created) goes between
// DeferInterruptions and AllowInterruptions; interruptions that arrive
// meanwhile reach the routine at AllowInterruptions. On Windows, where the
// routine runs on a thread of its own, both are nothing.
void DeferInterruptions(void);
void AllowInterruptions(void);

int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size);
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD id, DWORD language, LPSTR buffer,
                     DWORD size, void* arguments);
DWORD GetLastError(void);
void SetLastError(DWORD code);

int wsprintfA(LPSTR buffer, LPCSTR format, ...);
LPSTR lstrcpyA(LPSTR destination, LPCSTR source);
int lstrlenA(LPCSTR text);
int lstrcmpA(LPCSTR a, LPCSTR b);
int lstrcmpiA(LPCSTR a, LPCSTR b);
LPSTR CharNextA(LPCSTR current);
// True for the first byte of a double-byte character in a double-byte locale
// (GBK, Shift-JIS, Big5, UHC: at most 2 bytes a character), as in the
// Windows code pages 932, 936, 949 and 950; never in other locales (UTF-8).
BOOL IsDBCSLeadByte(BYTE c);

// Threads and their synchronisation, as far as the stub needs them. A
// thread runs until the process ends (nothing joins it; its handle is never
// closed); it starts with every signal blocked, so that interruptions reach
// the main thread as they would without it. Semaphores last until the
// process ends as well; CloseHandle does not take them. Waits know INFINITE,
// 0 (only a look: WAIT_TIMEOUT when the semaphore's count is 0) and a bound
// in milliseconds (WAIT_TIMEOUT when it passes).
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0u
#define WAIT_TIMEOUT 0x102u
#define WAIT_FAILED 0xFFFFFFFFu
typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID parameter);
HANDLE CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, LPDWORD id);
// Waits `milliseconds` (INFINITE: for ever); safe in a signal handler.
void Sleep(DWORD milliseconds);
HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES security, LONG initial, LONG maximum, LPCSTR name);
BOOL ReleaseSemaphore(HANDLE semaphore, LONG count, PLONG previous);
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);

// Only the processor count: the processors this process may run on.
typedef struct _SYSTEM_INFO {
  DWORD dwNumberOfProcessors;
} SYSTEM_INFO, *LPSYSTEM_INFO;
void GetSystemInfo(LPSYSTEM_INFO information);

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
HLOCAL LocalFree(HLOCAL memory);

[[noreturn]] void ExitProcess(UINT code);

#endif  // _WIN32
