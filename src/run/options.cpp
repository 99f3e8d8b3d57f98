// SPDX-License-Identifier: BSD-2-Clause
#include "run/options.h"

#include "console/messages.h"
#include "platform/platform.h"
#include "run/command_line.h"
#include "run/help.h"

namespace {

enum Option { kTarget, kYes, kNo, kList, kTest, kQuiet, kOptionCount };

// Held in place, not through pointers: a table of pointers would need a
// relocation for each.
struct OptionName {
  char shortName[3];
  char longName[15];
};

// By Option.
constexpr OptionName kNames[kOptionCount] = {
    {"-d", "--target"}, {"-y", "--yes"},  {"-n", "--no-overwrite"},
    {"-l", "--list"},   {"-t", "--test"}, {"-q", "--quiet"},
};

// Pairs of options that exclude each other.
constexpr Option kExclusive[][2] = {
    {kYes, kNo}, {kList, kTest}, {kYes, kList}, {kYes, kTest}, {kNo, kList}, {kNo, kTest},
};

// The option `argument` names, with its value when it carries one
// ("--target=DIR"); kOptionCount when it names none.
Option Find(const char* argument, const char** value) {
  *value = nullptr;
  for (int i = 0; i < kOptionCount; ++i) {
    if (lstrcmpA(argument, kNames[i].shortName) == 0) return static_cast<Option>(i);
    const char* name = kNames[i].longName;
    const char* a = argument;
    while (*name && *a == *name) {
      ++a;
      ++name;
    }
    if (*name) continue;
    if (*a == 0) return static_cast<Option>(i);
    if (*a == '=' && i == kTarget) {
      *value = a + 1;
      return kTarget;
    }
  }
  return kOptionCount;
}

bool LooksLikeOption(const char* argument) {
  return argument[0] == '-' || (QX_SLASH_OPTIONS && argument[0] == '/');
}

// Composes the usage line: message `id` filled with `first` and `second`,
// then where the options are told.
ResultCode Usage(char* line, UINT id, const char* first, const char* second = nullptr) {
  LoadMessage(id, MessageBuffer, kMessageBufferSize);
  // An argument is shown up to a length that fits the line.
  static char shown[2][80];
  const char* values[2] = {first, second};
  for (int k = 0; k < 2; ++k) {
    int n = 0;
    for (const char* v = values[k]; v && *v && n < 79; ++v) shown[k][n++] = *v;
    shown[k][n] = 0;
  }
  int n = wsprintfA(line, MessageBuffer, shown[0], shown[1]);
  line[n++] = ' ';
  LoadMessage(kMessageSeeHelp, MessageBuffer, kMessageBufferSize);
  n += wsprintfA(line + n, MessageBuffer, QX_HELP_OPTION);
  lstrcpyA(line + n, "\r\n");
  return kResultUsage;
}

}  // namespace

ResultCode ParseOptions(int count, char* const* list, bool cut, StubOptions* options, char* line) {
  *options = StubOptions{RunMode::kExtract, {Overwrite::kAsk, false}, nullptr, false, count};
  // Nothing is taken from a command line that lost anything: a path cut
  // short would lead elsewhere.
  bool tooLong = cut || count > kMaxArguments;
  for (int i = 0; i < count && !tooLong; ++i) tooLong = lstrlenA(list[i]) > kMaxArgumentBytes;
  if (tooLong) return Usage(line, kMessageTooLong, nullptr);

  const char* written[kOptionCount] = {};  // each option as it was written
  for (int i = 1; i < count; ++i) {
    const char* argument = list[i];
    if (IsHelpRequest(argument)) {
      options->mode = RunMode::kHelp;
      options->given = true;
      return kResultOk;
    }
    if (lstrcmpA(argument, "--") == 0) {
      options->rest = i + 1;
      break;
    }
    if (!LooksLikeOption(argument)) continue;  // not an option: ignored
    const char* value;
    const Option option = Find(argument, &value);
    if (option == kOptionCount) return Usage(line, kMessageUnknownOption, argument);
    // The option as written, without a value it carries.
    const char* spelling = value ? kNames[option].longName : argument;
    if (written[option]) return Usage(line, kMessageGivenTwice, spelling);
    written[option] = spelling;
    options->given = true;
    if (option == kTarget) {
      // The value follows as the next argument, unless the option carries
      // it; an option in its place is no value.
      if (!value && i + 1 < count && list[i + 1][0] != '-') value = list[++i];
      if (!value || *value == 0) return Usage(line, kMessageNeedsValue, spelling);
      options->target = value;
    }
  }
  for (const auto& pair : kExclusive) {
    if (written[pair[0]] && written[pair[1]]) {
      return Usage(line, kMessageExcludeEachOther, written[pair[0]], written[pair[1]]);
    }
  }
  if (written[kYes]) options->extract.overwrite = Overwrite::kAll;
  if (written[kNo]) options->extract.overwrite = Overwrite::kNone;
  options->extract.quiet = written[kQuiet] != nullptr;
  if (written[kList]) options->mode = RunMode::kList;
  if (written[kTest]) options->mode = RunMode::kTest;
  return kResultOk;
}
