// The rule that keeps every name of an archive inside the output folder:
// shared by the stub, which refuses a name that breaks it, and by the
// writer and the tools, which never write or extract one.
#pragma once

// True when `name` may be appended to an output path: not empty, not
// absolute, no drive prefix, no component that is "." or ".." (or only dots
// and blanks, which Windows reads the same way), no empty component, no
// device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without an
// extension). '\' and '/' both separate components on every system, and the
// name is walked character by character in the current code page.
bool NameStaysInside(const char* name);
