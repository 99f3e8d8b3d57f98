// SPDX-License-Identifier: BSD-2-Clause
// A finished file takes its name, in place of what stood there.
#pragma once

#include "platform/platform.h"

// Renames the file `temporary` to `path`. An existing entry there, whose
// attributes are `existing` (INVALID_FILE_ATTRIBUTES: none), is replaced,
// and nothing but that name changes: a file that keeps other names (the
// entry is one of several hard links to it) keeps its content and its
// attributes, and an entry that is a symbolic link goes itself, never what
// it points to. Returns false, with the system's error, when the name could
// not be taken; the entry then stands as it was, except that the name of a
// file with other names may be gone already (the file stays under those).
bool TakeName(const char* temporary, const char* path, DWORD existing);
