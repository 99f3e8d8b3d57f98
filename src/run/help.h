// SPDX-License-Identifier: BSD-2-Clause
// The answer to a request for help: what the file is, what it does when run
// without arguments, its options and exit codes, and what it will ask for,
// as far as the archive's header tells without asking for anything. Nothing
// is created.
#pragma once

#include "format/result.h"

// True when `argument` is, as a whole, one of the usual requests for help:
// "/?", "-?", "-h" or "--help".
bool IsHelpRequest(const char* argument);

// Writes the help text (byte output) for the stub's own file, which must be
// open. Returns 0, or the code of an archive whose header cannot be read:
// the text then ends before what the header would have told.
ResultCode WriteHelp();
