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
// included, "**/" also nothing, and "\x" the character x itself. Time:
// the text's length times the pattern's, whatever stars it holds.
bool GlobMatch(std::string_view pattern, std::string_view text);
// The same against the whole `text` or any tail of it that starts right
// after a "/" ("b/c" and "c" of "a/b/c").
bool GlobMatchTail(std::string_view pattern, std::string_view text);

// What --exclude and --exclude-vcs leave out of the folders that are packed.
class ExcludeRules {
 public:
  ExcludeRules(const std::vector<std::string>& patterns, bool versionControl);

  // `stored`: the entry's path as the archive stores it and qxpack list
  // shows it ("tree/docs/old.txt" for tree/docs/old.txt when tree was
  // named; "docs/old.txt" with -C tree .); `name`: its own name, the last
  // component of `stored`. A pattern is matched against the stored path and
  // every tail of it that starts after a "/" (so against the name too); one
  // with a leading "/" against the whole stored path only; one with a
  // trailing "/" only against folders.
  bool Excludes(const std::string& stored, const std::string& name, bool folder) const;

 private:
  struct Rule {
    std::string pattern;
    bool anchored;
    bool foldersOnly;
  };
  std::vector<Rule> rules_;
  bool versionControl_;
};

}  // namespace qxpack
