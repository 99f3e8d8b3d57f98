// SPDX-License-Identifier: BSD-2-Clause
// Patterns of qxpack create --exclude.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qxpack {

// Matches a whole `text` against a shell-like `pattern`: "*" any characters
// but "/", "?" one character but "/", "[abc]", "[a-z]" and "[!abc]" (or
// "[^abc]") one character of a set (never "/"), "**" any characters "/"
// included, "**/" also nothing, and "\x" the character x itself.
bool GlobMatch(std::string_view pattern, std::string_view text);

// What --exclude and --exclude-vcs leave out of the folders that are packed.
class ExcludeRules {
 public:
  ExcludeRules(const std::vector<std::string>& patterns, bool versionControl);

  // `below`: the entry's path below the input named on the command line
  // ("docs/old.txt" for tree/docs/old.txt when tree was named); `name`: its
  // own name. A pattern with a leading "/" is matched against the path
  // only, one with a trailing "/" only against folders; any other against
  // the path and the name.
  bool Excludes(const std::string& below, const std::string& name, bool folder) const;

 private:
  struct Rule {
    std::string pattern;
    bool pathOnly;
    bool foldersOnly;
  };
  std::vector<Rule> rules_;
  bool versionControl_;
};

}  // namespace qxpack
