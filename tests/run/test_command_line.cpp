// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

#include "run/command_line.h"
#include "support/locale.h"

namespace {

// Checks the splitter's contract on every call: the return value equals the count, a null entry
// follows the last argument, and the list goes back through FreeArguments; a negative return gives
// an empty vector and nothing is freed.
std::vector<std::string> Split(const std::string& line) {
  int count = 0;
  char** list = nullptr;
  int r = SplitCommandLine(line.c_str(), &count, &list);
  EXPECT_EQ(r, count);
  std::vector<std::string> out;
  if (r < 0) return out;
  for (int i = 0; i < count; ++i) out.emplace_back(list[i]);
  EXPECT_EQ(list[count], nullptr);
  FreeArguments(count, list);
  return out;
}

struct SplitCase {
  const char* name;
  std::string line;
  std::vector<std::string> arguments;
};

TEST(SplitCommandLine, Table) {
  // Quotes open and close a quoted run anywhere in a word and are dropped, so a"b c"d e gives "ab
  // cd" and "e"; a backslash stays as it is, and a quote right after it still opens a run.
  const SplitCase cases[] = {
      {"plain words", "setup.exe one two", {"setup.exe", "one", "two"}},
      {"leading, trailing and repeated blanks", "  a   b  ", {"a", "b"}},
      {"quoted path with blanks",
       "\"C:\\Program Files\\x.exe\" arg",
       {"C:\\Program Files\\x.exe", "arg"}},
      {"quotes inside an argument", "a\"b c\"d e", {"ab cd", "e"}},
      {"empty quotes make an empty argument", "a \"\" b", {"a", "", "b"}},
      {"empty quotes at the end of the line", "a \"\"", {"a", ""}},
      {"unclosed quote runs to the end", "x \"a b", {"x", "a b"}},
      {"a tab is an ordinary character", "a\tb c", {"a\tb", "c"}},
      {"backslashes mean nothing", "a\\\"b c\"", {"a\\b c"}},
      {"empty line", "", {}},
      {"blanks only", "   ", {}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(Split(c.line), c.arguments) << c.name;
  }
}

TEST(SplitCommandLine, OverLongArgumentIsCutAndTooManyAreDropped) {
  std::string huge(3000, 'x');
  std::vector<std::string> out = Split("p " + huge + " q");
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1], std::string(kMaxArgumentBytes, 'x'));
  EXPECT_EQ(out[2], "q");
  EXPECT_TRUE(ArgumentsWereCut());

  std::string many;
  for (int i = 0; i < 300; ++i) many += "a" + std::to_string(i) + " ";
  out = Split(many);
  // The last kept argument is a126, the 127th, so both checks hold only when kMaxArguments is 127;
  // a0 to a126 are kept and the rest are dropped.
  ASSERT_EQ(out.size(), static_cast<size_t>(kMaxArguments));
  EXPECT_EQ(out.back(), "a126");
  EXPECT_TRUE(ArgumentsWereCut());

  // At the limits exactly nothing is lost.
  many.clear();
  for (int i = 0; i < kMaxArguments; ++i) many += "a ";
  EXPECT_EQ(Split(many).size(), static_cast<size_t>(kMaxArguments));
  // The flag was set by the previous split, so false here shows that each split resets it.
  EXPECT_FALSE(ArgumentsWereCut());
  EXPECT_EQ(Split("p \"" + std::string(kMaxArgumentBytes, 'x') + "\"")[1].size(),
            static_cast<size_t>(kMaxArgumentBytes));
  EXPECT_FALSE(ArgumentsWereCut());
}

TEST(SplitCommandLine, EachArgumentKeepsWhereItBeganInTheLine) {
  const std::string line = "prog  -y \"a b\"c  -- x\"y z\" \"\"";
  ASSERT_EQ(Split(line), (std::vector<std::string>{"prog", "-y", "a bc", "--", "xy z", ""}));
  const char* text = line.c_str();
  // An argument that opens with a quote points at that quote, as at offsets 9 and 27, not at its
  // first character; the two blanks after prog put -y at 6.
  const size_t starts[] = {0, 6, 9, 17, 20, 27};
  for (size_t i = 0; i < std::size(starts); ++i) {
    EXPECT_EQ(ArgumentInLine(static_cast<int>(i)) - text, static_cast<ptrdiff_t>(starts[i])) << i;
  }
}

TEST(SplitCommandLine, DoubleByteCharactersStayWhole) {
  if (!qxtest::UseDoubleByteLocale()) GTEST_SKIP() << "no GBK locale";
  // 0x81 0x5C and 0x95 0x40 are single GBK characters; the first one's
  // second byte is the backslash code.
  std::vector<std::string> out = Split("\x81\x5C\x95\x40 \"a \x81\x5C\"");
  // The locale is restored before the assertions, so a failing ASSERT cannot leave the double-byte
  // locale in place for later tests.
  qxtest::UseDefaultLocale();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], "\x81\x5C\x95\x40");
  EXPECT_EQ(out[1], "a \x81\x5C");
}

}  // namespace
