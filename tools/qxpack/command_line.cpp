// SPDX-License-Identifier: BSD-2-Clause
#include "command_line.h"

#include "failure.h"

namespace qxpack {

// Returns a copy of the last value stored under the long name, because set overwrites earlier
// ones; a flag gives "" and an option never given gives nullopt.
std::optional<std::string> ParsedCommand::Value(const std::string& name) const {
  auto found = values.find(name);
  if (found == values.end()) return std::nullopt;
  return found->second;
}

std::vector<std::string> ParsedCommand::All(const std::string& name) const {
  std::vector<std::string> all;
  // Walks sequence rather than values so that every occurrence of a repeated option comes back in
  // command-line order; operands are stored under "", so All("") returns them.
  for (const auto& [option, value] : sequence) {
    if (option == name) all.push_back(value);
  }
  return all;
}

ParsedCommand ParseCommand(const std::string& command, const std::vector<std::string>& arguments,
                           const std::vector<OptionDef>& definitions) {
  // Fail throws, so nothing after a failed check runs; the dereferences of definition below rely
  // on this.
  auto usage = [&](const std::string& message) {
    Fail(kExitUsage, command + ": " + message + " (see qxpack " + command + " --help)");
  };
  auto definitionByLong = [&](const std::string& name) -> const OptionDef* {
    for (const OptionDef& s : definitions) {
      if (name == s.longName) return &s;
    }
    return nullptr;
  };
  auto definitionByShort = [&](char name) -> const OptionDef* {
    for (const OptionDef& s : definitions) {
      // Definitions without a short letter hold 0 and are skipped.
      if (s.shortName != 0 && s.shortName == name) return &s;
    }
    return nullptr;
  };

  ParsedCommand parsed;
  auto set = [&parsed](const std::string& name, const std::string& value) {
    parsed.values[name] = value;
    parsed.sequence.emplace_back(name, value);
  };
  bool optionsEnded = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    // A lone "-" is shorter than two characters and counts as an operand. After "--" every
    // argument is an operand, a second "--" too.
    if (optionsEnded || a.size() < 2 || a[0] != '-') {
      parsed.operands.push_back(a);
      parsed.sequence.emplace_back("", a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    // The name runs from after the dashes to the first '=', so "--output=a=b" gives the name
    // "output" and the value "a=b".
    if (a[1] == '-') {
      const size_t equals = a.find('=');
      const std::string name =
          a.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
      const OptionDef* definition = definitionByLong(name);
      if (!definition) usage("unknown option --" + name);
      if (!definition->takesValue) {
        if (equals != std::string::npos) usage("--" + name + " takes no value");
        set(name, "");
      } else if (equals != std::string::npos) {
        set(name, a.substr(equals + 1));
      } else {
        // The next argument is taken as the value even when it starts with '-'.
        if (i + 1 == arguments.size()) usage("--" + name + " needs a value");
        set(name, arguments[++i]);
      }
      continue;
    }
    // One or more short options: "-qv", "-oFILE", "-o FILE".
    for (size_t k = 1; k < a.size(); ++k) {
      // Each letter is looked up in turn. Flags continue the loop. The first letter that takes a
      // value uses the rest of the argument, or the next argument, and the loop then breaks. With
      // q and v as flags and o taking a value, "-qvofile" sets q, v, and o to "file".
      const OptionDef* definition = definitionByShort(a[k]);
      if (!definition) usage(std::string("unknown option -") + a[k]);
      if (!definition->takesValue) {
        set(definition->longName, "");
        continue;
      }
      if (k + 1 < a.size()) {
        set(definition->longName, a.substr(k + 1));
      } else {
        if (i + 1 == arguments.size()) usage(std::string("-") + a[k] + " needs a value");
        set(definition->longName, arguments[++i]);
      }
      break;
    }
  }
  return parsed;
}

}  // namespace qxpack
