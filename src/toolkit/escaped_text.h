// SPDX-License-Identifier: BSD-2-Clause
// Text from an archive as the tools show it on a terminal.
#pragma once

#include <string>
#include <string_view>

// `text` as a terminal may show it: control bytes (0x00-0x1F, 0x7F), C1
// controls (a byte 0x80-0x9F that is no part of a UTF-8 character, and
// U+0080-U+009F in UTF-8, both of its bytes) and the backslash written as
// escapes ("\x1b", "\x9b", "\xc2\x9b", "\\"), every other byte as it is.
std::string EscapedText(std::string_view text);
