// SPDX-License-Identifier: BSD-2-Clause
#include "glob.h"

namespace qxpack {
namespace {

// The length of the bracket expression at the start of `p` ("[...]"), or 0
// when it is not closed (then "[" is an ordinary character).
size_t BracketLength(std::string_view p) {
  size_t i = 1;
  if (i < p.size() && (p[i] == '!' || p[i] == '^')) ++i;
  if (i < p.size() && p[i] == ']') ++i;  // a "]" first is one of the set
  while (i < p.size() && p[i] != ']') ++i;
  return i < p.size() ? i + 1 : 0;
}

bool InBracket(std::string_view bracket, char c) {
  size_t i = 1;
  const bool negated = bracket[i] == '!' || bracket[i] == '^';
  if (negated) ++i;
  const size_t end = bracket.size() - 1;  // the closing "]"
  bool found = false;
  while (i < end) {
    if (i + 2 < end && bracket[i + 1] == '-') {
      found |= bracket[i] <= c && c <= bracket[i + 2];
      i += 3;
    } else {
      found |= bracket[i] == c;
      ++i;
    }
  }
  return found != negated;
}

}  // namespace

bool GlobMatch(std::string_view p, std::string_view t) {
  while (!p.empty()) {
    if (p.substr(0, 2) == "**") {
      std::string_view rest = p.substr(2);
      if (!rest.empty() && rest[0] == '/') {
        // "**/": nothing, or any characters that end with a "/".
        rest.remove_prefix(1);
        for (size_t i = 0; i <= t.size(); ++i) {
          if ((i == 0 || t[i - 1] == '/') && GlobMatch(rest, t.substr(i))) return true;
        }
        return false;
      }
      for (size_t i = 0; i <= t.size(); ++i) {
        if (GlobMatch(rest, t.substr(i))) return true;
      }
      return false;
    }
    if (p[0] == '*') {
      for (size_t i = 0; i <= t.size(); ++i) {
        if (GlobMatch(p.substr(1), t.substr(i))) return true;
        if (i < t.size() && t[i] == '/') break;
      }
      return false;
    }
    if (t.empty()) return false;
    if (p[0] == '?') {
      if (t[0] == '/') return false;
      p.remove_prefix(1);
    } else if (const size_t n = p[0] == '[' ? BracketLength(p) : 0; n != 0) {
      if (t[0] == '/' || !InBracket(p.substr(0, n), t[0])) return false;
      p.remove_prefix(n);
    } else {
      if (p[0] == '\\' && p.size() > 1) p.remove_prefix(1);
      if (p[0] != t[0]) return false;
      p.remove_prefix(1);
    }
    t.remove_prefix(1);
  }
  return t.empty();
}

ExcludeRules::ExcludeRules(const std::vector<std::string>& patterns, bool versionControl)
    : versionControl_(versionControl) {
  for (std::string pattern : patterns) {
    Rule rule{"", false, false};
    while (pattern.size() > 1 && pattern.back() == '/') {
      pattern.pop_back();
      rule.foldersOnly = true;
    }
    if (pattern.size() > 1 && pattern[0] == '/') {
      pattern.erase(0, pattern.find_first_not_of('/'));
      rule.pathOnly = true;
    }
    rule.pattern = pattern;
    rules_.push_back(rule);
  }
}

bool ExcludeRules::Excludes(const std::string& below, const std::string& name, bool folder) const {
  // The version-control folders; a work tree or a sub-module of git has a
  // .git file instead, with the same role.
  if (versionControl_ && (name == ".git" || (folder && (name == ".hg" || name == ".svn")))) {
    return true;
  }
  for (const Rule& rule : rules_) {
    if (rule.foldersOnly && !folder) continue;
    if (GlobMatch(rule.pattern, below)) return true;
    if (!rule.pathOnly && GlobMatch(rule.pattern, name)) return true;
  }
  return false;
}

}  // namespace qxpack
