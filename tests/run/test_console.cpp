// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console/console.h"
#include "support/std_redirect.h"

namespace {

using qxtest::StdRedirect;

// The answers ReadAnswerLine gives for a piped input, until it reports the
// end of the input.
std::string Answers(const std::string& input) {
  StdRedirect io(input);
  std::string answers;
  char answer;
  while (answers.size() < 20 && ReadAnswerLine(&answer) == 0) answers += answer;
  // Once ended, the input stays ended.
  EXPECT_EQ(ReadAnswerLine(&answer), -1);
  EXPECT_EQ(io.Output(), "");
  return answers;
}

TEST(ReadAnswerLine, TakesOneAnswerPerLine) {
  struct Case {
    const char* input;
    const char* answers;
  } cases[] = {
      {"y\n", "y"},
      {"n\ny\n", "ny"},          // two piped lines answer two prompts
      {"yes\nall\n", "ya"},      // the rest of each line is dropped
      {" y\n", " "},             // a leading blank is the answer
      {"\ty\n", "y"},            // leading control characters are skipped
      {"\x80\x01y\n", "y"},      // bytes of 0x80 and above are not answers
      {"\n", "\r"},              // Enter alone gives the carriage return
      {"\r\nmaybe\r\n", "\rm"},  // line ends already in Windows form
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Answers(c.input), c.answers) << c.input;
}

struct MaskedResult {
  int count;
  std::string text;
};

std::vector<MaskedResult> MaskedLines(const std::string& input, int limit) {
  StdRedirect io(input);
  std::vector<MaskedResult> lines;
  for (int i = 0; i < 5; ++i) {
    std::vector<char> buffer(static_cast<size_t>(limit) + 1, '#');
    int n = ReadMaskedLine(buffer.data(), limit);
    if (n < 0) break;
    lines.push_back({n, std::string(buffer.data())});
  }
  // Nothing is echoed to a redirected output: no stars, no line ends.
  EXPECT_EQ(io.Output(), "");
  return lines;
}

TEST(ReadMaskedLine, PipedLines) {
  auto lines = MaskedLines("key\r\npassword\r\n", 64);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "key");
  EXPECT_EQ(lines[1].text, "password");  // no leading line feed

  lines = MaskedLines("secret\nnext\n", 64);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "secret");
  EXPECT_EQ(lines[1].text, "next");

  lines = MaskedLines("\n", 16);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].count, 0);
  EXPECT_EQ(lines[0].text, "");

  // No line editing: a backspace and a tab are part of the text.
  lines = MaskedLines("ab\bc\td\n", 16);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "ab\bc\td");

  lines = MaskedLines("abcdefghijklmnopqrst\n", 16);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].count, 16);
  EXPECT_EQ(lines[0].text, "abcdefghijklmnop");

  // An entry the input ends inside is no entry.
  EXPECT_TRUE(MaskedLines("abc", 16).empty());
}

int Stars(const std::string& s) {
  return static_cast<int>(std::count(s.begin(), s.end(), '*'));
}

TEST(ReadMaskedLine, EchoesOneStarPerPrintableByteOnATerminal) {
  StdRedirect io{StdRedirect::Terminal{}};
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  ASSERT_TRUE(GetConsoleMode(in, &mode));
  ASSERT_TRUE(SetConsoleMode(in, mode & ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)));
  // 20 printable characters, one control character; Enter arrives as "\r".
  io.Type("abcdefghij\x01klmnopqrst\r");
  char key[17];
  EXPECT_EQ(ReadMaskedLine(key, 16), 16);
  EXPECT_EQ(std::string(key), "abcdefghij\x01klmno");
  SetConsoleMode(in, mode);
  std::string screen = io.Output();
  EXPECT_EQ(Stars(screen), 20);
  // The typed characters themselves never reach the screen.
  EXPECT_EQ(screen.find('a'), std::string::npos);
  EXPECT_NE(screen.find("\r\n"), std::string::npos);
}

TEST(ShowProgress, StarCounts) {
  struct Case {
    uint32_t total;
    std::vector<uint32_t> updates;
    std::vector<int> shown;
  } cases[] = {
      {0, {0}, {10}},            // an empty file: a full bar at once
      {5, {1, 5}, {10, 10}},     // step 0: the first update fills it
      {69, {68, 69}, {11, 11}},  // not capped below the total
      {1000, {300, 700, 1000}, {3, 7, 10}},
      {1000, {700, 300, 1000}, {7, 7, 10}},  // the bar never shrinks
      {1000, {1015}, {10}},                  // beyond the total: full
  };
  StdRedirect io("");
  for (const Case& c : cases) {
    ShowProgress(c.total, 1);
    EXPECT_EQ(CurrentProgress().shown, 0);
    for (size_t i = 0; i < c.updates.size(); ++i) {
      ShowProgress(c.updates[i], 0);
      EXPECT_EQ(CurrentProgress().shown, c.shown[i]) << c.total << " at " << c.updates[i];
    }
  }
  EXPECT_EQ(io.Output(), "");  // stars never reach a redirected output
}

TEST(ShowProgress, StarsReachATerminal) {
  StdRedirect io{StdRedirect::Terminal{}};
  ShowProgress(1000, 1);
  ShowProgress(300, 0);
  ShowProgress(1000, 0);
  EXPECT_EQ(io.Output(), "**********");
}

}  // namespace
