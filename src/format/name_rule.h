// SPDX-License-Identifier: BSD-2-Clause
// The rule that keeps every name of an archive inside the output folder:
// shared by the stub, which refuses a name that breaks it, and by the
// writer and the tools, which never write or extract one.
#pragma once

// Steps from one character of a name to the next. The stub steps by its code
// page (a double-byte character whose second byte is a backslash code stays
// whole); the tools take names as bytes.
typedef const char* (*NextCharacter)(const char* current);
const char* NextByte(const char* current);

// Which system's names: Windows reads a component of only dots and blanks as
// "." or "..", drops a component's trailing dots and blanks, opens a device
// name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1-9, LPT1-9, with or without
// an extension) as the device, and takes none of * ? < > | " : in a name;
// elsewhere all of these are ordinary names and only "." and ".." are
// refused.
enum NameRules { kPosixNames = 0, kWindowsNames = 1 };

// True when `name` may be appended to an output path: not empty, not
// absolute, no drive prefix, no empty component, no component "." or ".."
// (under Windows rules: none of only dots and blanks, none ending in a dot
// or a blank, no device name, none of * ? < > | " :), no control byte
// (0x01-0x1F, 0x7F), which no Windows name can hold and which, printed, can
// hide other lines, and no C1 control character (U+0080-U+009F in a name
// that is UTF-8; in any other name a byte 0x80-0x9F that is a character of
// its own), which a terminal takes as a command. '\' and '/' both separate
// components on every system, and the name is walked character by character
// with `next`: the byte that ends a double-byte character is part of it, not
// a character of its own. Whether the name is valid in the code page it is
// read in is the caller's question (see IsUtf8).
bool NameStaysInside(const char* name, NextCharacter next, NameRules rules);

// True when `text` is well-formed UTF-8: no stray continuation byte, no
// sequence cut short or longer than needed, no surrogate, nothing beyond
// U+10FFFF.
bool IsUtf8(const char* text);

// True for a control byte (0x01-0x1F, 0x7F).
bool IsControlByte(char c);

// True when the component [from, to) stands for a folder itself: "." and
// "..", and under Windows rules every component of only dots and blanks,
// which Windows trims to them.
bool IsDotsOnly(const char* from, const char* to, NameRules rules);

// Why `name`, taken as bytes, cannot be one path component of an archive
// under `rules`: null when it can. The tools refuse such names with this
// text ("the name \"x\" <reason>").
const char* ComponentProblem(const char* name, NameRules rules);

// Tells whether a byte is the first of a double-byte character (a lead byte)
// in the code page the name is read in.
typedef bool (*IsLeadByte)(char c);

// True when the last character of `name`, walked with `next`, is whole. In a
// double-byte code page (932, 936, 949, 950) a name that ends in a lone lead
// byte would take the separator written behind it as its second byte: the
// separator would vanish from the path, and the name lose its last byte.
bool EndsInWholeCharacter(const char* name, NextCharacter next, IsLeadByte lead);
