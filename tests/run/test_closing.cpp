// SPDX-License-Identifier: BSD-2-Clause
// When the stub waits for Enter before its console window closes, and which
// arguments ask for help instead of an extraction.
#include <gtest/gtest.h>

#include "run/closing.h"
#include "run/help.h"

namespace {

TEST(WaitsBeforeClosing, OnlyInAVisibleConsoleOfItsOwnWithNothingRedirected) {
  struct Case {
    const char* name;
    ConsoleFacts facts;  // processes, window visible, input console, output console
    bool waits;
  } const cases[] = {
      {"double-clicked: a new console, its window shown", {1, true, true, true}, true},
      {"typed in a console the user opened (the shell shares it)", {2, true, true, true}, false},
      {"started by a batch file in its console", {3, true, true, true}, false},
      {"the process list cannot be read, or there is no console", {0, true, true, true}, false},
      {"a console of its own, window hidden (launcher, service, task)",
       {1, false, true, true},
       false},
      {"a console of its own, input redirected", {1, true, false, true}, false},
      {"a console of its own, output redirected", {1, true, true, false}, false},
      {"a console of its own, both redirected", {1, true, false, false}, false},
      {"no console at all", {0, false, false, false}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WaitsBeforeClosing(c.facts), c.waits) << c.name;
  }
}

TEST(WaitsBeforeClosing, NeverOnATerminal) {
  // A terminal is never a console window of the stub's own, whatever its
  // standard handles are.
  EXPECT_FALSE(WaitsBeforeClosing(CurrentConsoleFacts()));
}

TEST(IsHelpRequest, TheWholeArgumentOnly) {
  for (const char* yes : {"/?", "-?", "-h", "--help"}) EXPECT_TRUE(IsHelpRequest(yes)) << yes;
  for (const char* no : {"", "/", "?", "-", "--", "/h", "-H", "--HELP", "-help", "--help=x", "/??",
                         "-hx", " --help", "--help "}) {
    EXPECT_FALSE(IsHelpRequest(no)) << '"' << no << '"';
  }
}

}  // namespace
