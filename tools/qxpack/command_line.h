// SPDX-License-Identifier: BSD-2-Clause
// The command line of a qxpack command: its options and operands.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qxpack {

struct OptionDef {
  const char* longName;  // without the dashes
  char shortName;        // 0: none
  bool takesValue;
};

// The options and operands of one command. Options may come before, between
// and after operands; "--" ends them. Values: "--name=value",
// "--name value", "-xvalue", "-x value". A flag given twice is fine; an
// option with a value given twice keeps the last one in `values`, and every
// one in `sequence`.
struct ParsedCommand {
  std::map<std::string, std::string> values;  // by long name; flags map to ""
  std::vector<std::string> operands;
  // Options and operands in the order given: {long name, value} for an
  // option, {"", operand} for an operand.
  std::vector<std::pair<std::string, std::string>> sequence;

  bool Has(const std::string& name) const { return values.count(name) != 0; }
  std::optional<std::string> Value(const std::string& name) const;
  // Every value of an option that may be given more than once, in order.
  std::vector<std::string> All(const std::string& name) const;
};

// Throws Failure(kExitUsage) for an unknown option or a missing value.
ParsedCommand ParseCommand(const std::string& command, const std::vector<std::string>& arguments,
                           const std::vector<OptionDef>& definitions);

}  // namespace qxpack
