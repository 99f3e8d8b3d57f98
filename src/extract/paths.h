// SPDX-License-Identifier: BSD-2-Clause
// Output paths: the current folder as the root, the folder tree of the
// catalogue below it, and the rule that keeps every name inside the root.
#pragma once

#include <stdint.h>

#include "format/format.h"
#include "format/result.h"
#include "platform/platform.h"

// Room for one composed output path, terminator included.
constexpr int kOutputPathSize = 512;
// The current folder may take at most this many characters.
constexpr int kRootMaxLength = 255;

// The longest output path: the system's limit, within the buffer (where a
// separator and the terminator follow it).
constexpr int kOutputPathMaxLength =
    QX_MAX_PATH_LENGTH < kOutputPathSize - 2 ? QX_MAX_PATH_LENGTH : kOutputPathSize - 2;

// The buffer in which every output path is composed.
char* OutputPath();

// How long a name may be at `position` in the output path, counted as the
// system counts a path's length (see PathLength).
int RoomAt(const char* position);

// The length of `text` up to `end` as the system counts it against its
// limit: bytes, or UTF-16 units where QX_PATH_LENGTH_IN_UTF16.
int PathLength(const char* text, const char* end);

// Fills the start of the output path with the current folder, or with
// `given` as it stands where it is not null (a folder named on the command
// line, for paths that are only shown), and one separator; *rootEnd
// receives the position behind it.
ResultCode PrepareRoot(char** rootEnd, const char* given = nullptr);

// Makes `folder` the current folder, making it first, with every folder
// before it that is missing. Its text is taken whole (at most the length the
// current folder may have): nothing is cut. Returns 0 or 100: a folder too
// long, a file or device of that name ("not a folder"), or the system's
// reason (a drive that does not exist; on Linux, a symbolic link).
ResultCode EnterFolder(const char* folder);

// The output paths of the files in table order. The folder path is built
// only when the folder changes from one file to the next.
struct FilePathCursor {
  char* rootEnd;
  char* namePosition;  // where the file's name goes
  uint32_t folder;     // the folder whose path stands before it
  bool folderChanged;  // the last ComposeFilePath moved to another folder
};
void StartFilePaths(FilePathCursor* cursor, char* rootEnd);
// Composes the output path of `file` behind the root. Returns 0, or 3 or
// 100 as AppendName and BuildFolderPath do.
ResultCode ComposeFilePath(FilePathCursor* cursor, const FileRecord& file);

// Every function here that can fail returns the code of the step that
// failed, never a marker beside it: a failure cannot turn into 0 on its way
// up. 3 stands for a name that breaks the rule or a broken tree, 100 for a
// path that does not fit the buffer (the system error is then "file name
// too long").

// Appends `name` and one separator at `position` in the output path and sets
// *behind to the position behind the separator. Returns 0; 3 when `name` is
// null (a name reference the pool does not hold: pass ResolveName's result
// as it is), breaks the rule above or ends in a lone lead byte of a
// double-byte code page; 100 when the path would not fit. On failure
// *behind is left as it was.
ResultCode AppendName(char* position, const char* name, char** behind);

// Writes the folder path of the folder `folderId` at `position` (each name
// followed by a separator): the first folder with that identifier in a
// depth-first walk of the tree in pre-order from record 0. Returns 0 when
// found; 3 when the tree does not hold it; when the walk breaks before it is
// found, the code of what broke it (3 for a bad name or name reference, an
// index past the table or a loop; 100 for a path too long). The walk is made
// once per extraction (PrepareRoot starts one), at the first call, whose
// `position` must be the root end like every later one's.
ResultCode BuildFolderPath(uint16_t folderId, char* position);

// Creates the missing folders along `path` from `position` on (each folder
// that ends in a separator), those of the path BuildFolderPath wrote last
// with the modes the archive records for them. Returns 0 or 100.
ResultCode CreatePathFolders(char* path, char* position);

// After the last file: gives every folder of the tree the last-write time
// and (where files have Unix modes) the mode the archive records for it,
// less the umask, never set-id or sticky bits; children before their
// parents, never through a link, and only folders that are there. Nothing
// happens for an archive that records neither. `position`: the root end.
void RestoreFolders(char* position);

// Creates every folder of the tree below `position`, after a walk of the
// whole tree that creates nothing. Returns 0, 3 (broken tree) or 100 (a
// folder cannot be created, or a path is too long: then nothing is created).
ResultCode CreateFolderTree(uint32_t start, char* path, char* position);
