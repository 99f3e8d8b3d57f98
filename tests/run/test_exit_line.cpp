// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <string>

#include "console/messages.h"
#include "run/exit.h"

namespace {

// The returned count must equal the length up to the first zero byte, so it leaves out the
// terminator.
std::string Line(ResultCode code, DWORD systemCode = 0, const char* systemText = "") {
  char line[kErrorLineSize];
  int n = FormatErrorLine(code, systemCode, systemText, line);
  EXPECT_EQ(n, static_cast<int>(std::string(line).size()));
  return line;
}

TEST(ErrorLine, CodesBelowHundredCarryTheirMessageAndNoLineEnd) {
  EXPECT_EQ(Line(1), "Error   1 : The password is not correct.");
  EXPECT_EQ(Line(3), "Error   3 : The archive file is broken.");
  EXPECT_EQ(Line(4), "Error   4 : The key is not correct.");
  // The table has no message 206: the prefix stands alone.
  EXPECT_EQ(Line(6), "Error   6 : ");
}

TEST(ErrorLine, SystemErrorsCarryCodeAndSystemText) {
  // Code 100 adds the system code in brackets and the system text with its own line end, then one
  // more \r\n.
  EXPECT_EQ(Line(100, 2, "No such file or directory\r\n"),
            "Error 100 : System error.\r\n[2] ... No such file or directory\r\n\r\n");
}

TEST(Messages, TextsAndCutting) {
  char buffer[kMessageBufferSize];
  EXPECT_EQ(LoadMessage(8204, buffer, sizeof buffer), 22);
  EXPECT_STREQ(buffer, "Overwrite?(Yes/No/All)");
  // A 10-byte buffer keeps 9 characters and the terminator, and the return is the count kept, not
  // the full 22.
  EXPECT_EQ(LoadMessage(8204, buffer, 10), 9);
  EXPECT_STREQ(buffer, "Overwrite");
  EXPECT_EQ(LoadMessage(9999, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
}

}  // namespace
