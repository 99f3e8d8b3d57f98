// SPDX-License-Identifier: BSD-2-Clause
// The stub's run sequence: banner, own file, catalogue (or the help text),
// extraction, exit.
#pragma once

[[noreturn]] void RunStub();

// Writes the two-line banner to standard output (byte output).
void WriteBanner();
