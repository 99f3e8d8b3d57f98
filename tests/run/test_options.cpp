// SPDX-License-Identifier: BSD-2-Clause
// What the options make of a command line that the stub takes; the usage
// errors and their lines are shown end to end (test_options_e2e.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/options.h"

namespace {

struct Parsed {
  ResultCode code;
  StubOptions options;
  std::string target;  // "-" when there is none
  std::string line;
};

Parsed Parse(std::vector<std::string> arguments, bool cut = false) {
  arguments.insert(arguments.begin(), "setup");
  std::vector<char*> list;
  for (std::string& a : arguments) list.push_back(a.data());
  list.push_back(nullptr);
  static char line[kUsageLineSize];
  line[0] = 0;
  Parsed p;
  p.code = ParseOptions(static_cast<int>(arguments.size()), list.data(), cut, &p.options, line);
  p.line = line;
  p.target = p.options.target ? p.options.target : "-";
  p.options.target = nullptr;  // it pointed into `arguments`
  return p;
}

TEST(ParseOptions, WhatARunIsAskedFor) {
  struct Case {
    std::vector<std::string> arguments;
    RunMode mode;
    Overwrite overwrite;
    bool quiet;
    bool given;  // the run is unattended
    int rest;    // the first argument after "--"
  } const cases[] = {
      {{}, RunMode::kExtract, Overwrite::kAsk, false, false, 1},
      {{"words", "/x"}, RunMode::kExtract, Overwrite::kAsk, false, false, 3},
      {{"-y", "-q"}, RunMode::kExtract, Overwrite::kAll, true, true, 3},
      {{"--no-overwrite"}, RunMode::kExtract, Overwrite::kNone, false, true, 2},
      {{"-d", "x", "--list"}, RunMode::kList, Overwrite::kAsk, false, true, 4},
      {{"--test", "--target=x"}, RunMode::kTest, Overwrite::kAsk, false, true, 3},
      {{"-q", "--", "-x", "--", "-y"}, RunMode::kExtract, Overwrite::kAsk, true, true, 3},
      {{"--"}, RunMode::kExtract, Overwrite::kAsk, false, false, 2},
      // A request for help ends the reading: what follows is not looked at.
      {{"-y", "--help", "-x"}, RunMode::kHelp, Overwrite::kAsk, false, true, 4},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.arguments) trace += a + " ";
    SCOPED_TRACE(trace);
    const Parsed p = Parse(c.arguments);
    ASSERT_EQ(p.code, kResultOk) << p.line;
    EXPECT_EQ(p.options.mode, c.mode);
    EXPECT_EQ(p.options.extract.overwrite, c.overwrite);
    EXPECT_EQ(p.options.extract.quiet, c.quiet);
    EXPECT_EQ(p.options.given, c.given);
    EXPECT_EQ(p.options.rest, c.rest);
  }
}

TEST(ParseOptions, TargetIsTheValueAsGiven) {
  EXPECT_EQ(Parse({}).target, "-");
  EXPECT_EQ(Parse({"--target", "a b"}).target, "a b");
  EXPECT_EQ(Parse({"-d", "/x/"}).target, "/x/");
  // Only a value the option carries may look like an option.
  EXPECT_EQ(Parse({"--target=--"}).target, "--");
  EXPECT_EQ(Parse({"-d", "-x"}).code, kResultUsage);
}

TEST(ParseOptions, ACutCommandLineIsRefusedWhateverItHolds) {
  EXPECT_EQ(Parse({}, true).code, kResultUsage);
  EXPECT_EQ(Parse({"-y"}, true).code, kResultUsage);
}

}  // namespace
