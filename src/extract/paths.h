// SPDX-License-Identifier: BSD-2-Clause
// Output paths: the current folder as the root, the folder tree of the
// catalogue below it, and the rule that keeps every name inside the root.
#pragma once

#include <stdint.h>

#include "format/result.h"

// Room for one composed output path, terminator included.
constexpr int kOutputPathSize = 512;
// The current folder may take at most this many characters.
constexpr int kRootMaxLength = 255;

// The buffer in which every output path is composed.
char* OutputPath();

// Fills the start of the output path with the current folder and one
// separator; *rootEnd receives the position behind it.
ResultCode PrepareRoot(char** rootEnd);

// Appends `name` and one separator at `position` in the output path; null
// when the name breaks the rule above, ends in a lone lead byte of a
// double-byte code page, or the path would not fit. Returns the position
// behind the separator.
char* AppendName(char* position, const char* name);

// Why the last AppendName, or a BuildFolderPath that returned a negative
// value, failed: 3 for a name that breaks the rule or a broken tree, 100 for
// a path that does not fit the buffer (the system error is then "file name
// too long").
ResultCode PathFailure();

// Writes the folder path of the folder `folderId` at `position` (each name
// followed by a separator): the first folder with that identifier in a
// depth-first walk of the tree in pre-order from record 0. Returns 1 when
// found, 0 when the tree does not hold it, or a negative value when the walk
// breaks before it is found (a bad name, an index past the table, a loop, a
// path too long). The walk is made once per extraction (PrepareRoot starts
// one), at the first call, whose `position` must be the root end like every
// later one's.
int BuildFolderPath(uint16_t folderId, char* position);

// Creates the missing folders along `path` from `position` on (each folder
// that ends in a separator). Returns 0 or 100.
ResultCode CreatePathFolders(char* path, char* position);

// Creates every folder of the tree below `position`, after a walk of the
// whole tree that creates nothing. Returns 0, 3 (broken tree) or 100 (a
// folder cannot be created, or a path is too long: then nothing is created).
ResultCode CreateFolderTree(uint32_t start, char* path, char* position);
