// SPDX-License-Identifier: BSD-2-Clause
// The pattern matcher of qxpack create --exclude, on its own.
#include <gtest/gtest.h>

#include <string>

#include "glob.h"

namespace {

using qxpack::GlobMatch;
using qxpack::GlobMatchTail;

TEST(Glob, MatchesAsDocumented) {
  const std::string sixtyA(60, 'a');
  struct Case {
    const char* pattern;
    const char* text;
    bool whole;  // GlobMatch
    bool tail;   // GlobMatchTail
  } cases[] = {
      {"*.o", "main.o", true, true},
      {"*.o", "src/main.o", false, true},  // * stays within a name
      {"src/*.c", "src/a.c", true, true},
      {"src/*.c", "src/lib/a.c", false, false},
      {"src/**/*.c", "src/a.c", true, true},  // **/ also nothing
      {"src/**/*.c", "src/lib/deep/a.c", true, true},
      {"src/**.tmp", "src/lib/x.tmp", true, true},
      {"build/**", "co/build/out.bin", false, true},
      {"build/**", "co/rebuild/out.bin", false, false},  // tails start after a /
      {"?EADM[D-F]", "README", true, true},
      {"?", "/", false, false},
      {"[!a-z]*", "README", true, true},
      {"[!a-z]*", "readme", false, false},
      {"[]]x", "]x", true, true},
      {"[ab", "[ab", true, true},  // an open bracket is a character
      {"a\\*", "a*", true, true},
      {"a\\*", "ab", false, false},
      {"", "", true, true},
      {"*", "", true, true},
      {"**", "a/b/c", true, true},
      {"a*a*a*a*a*a*b", sixtyA.c_str(), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " against " + c.text);
    EXPECT_EQ(GlobMatch(c.pattern, c.text), c.whole);
    EXPECT_EQ(GlobMatchTail(c.pattern, c.text), c.tail);
  }
}

// Time grows with name × pattern: each of these took seconds or more when a
// star tried every split of the rest of the name.
TEST(Glob, ManyStarsFinish) {
  const std::string name(200, 'a');
  for (const char* pattern : {"*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", "**a**a**a**a**a**a**a**b",
                              "**/**/**/**/**/**/**/b", "*?*?*?*?*?*?*?*?*?*?*?*?b"}) {
    SCOPED_TRACE(pattern);
    EXPECT_FALSE(GlobMatch(pattern, name));
    EXPECT_FALSE(GlobMatchTail(pattern, name + "/" + name));
  }
  EXPECT_TRUE(GlobMatch("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", name + "b"));
}

}  // namespace
