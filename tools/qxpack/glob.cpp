// SPDX-License-Identifier: BSD-2-Clause
#include "glob.h"

#include <stdint.h>

#include <algorithm>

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

// One element of a pattern. The stars match nothing too; "**/" matches
// nothing or any characters that end with a "/".
struct Token {
  enum Kind : uint8_t { kChar, kAny, kSet, kStar, kStars, kStarsSlash } kind;
  char c = 0;                 // kChar
  std::string_view set = {};  // kSet: "[...]" with its brackets
};

std::vector<Token> Tokenize(std::string_view p) {
  std::vector<Token> tokens;
  while (!p.empty()) {
    if (p.substr(0, 3) == "**/") {
      tokens.push_back({Token::kStarsSlash});
      p.remove_prefix(3);
    } else if (p.substr(0, 2) == "**") {
      tokens.push_back({Token::kStars});
      p.remove_prefix(2);
    } else if (p[0] == '*') {
      tokens.push_back({Token::kStar});
      p.remove_prefix(1);
    } else if (p[0] == '?') {
      tokens.push_back({Token::kAny});
      p.remove_prefix(1);
    } else if (const size_t n = p[0] == '[' ? BracketLength(p) : 0; n != 0) {
      tokens.push_back({Token::kSet, 0, p.substr(0, n)});
      p.remove_prefix(n);
    } else {
      if (p[0] == '\\' && p.size() > 1) p.remove_prefix(1);
      tokens.push_back({Token::kChar, p[0]});
      p.remove_prefix(1);
    }
  }
  return tokens;
}

// The pattern run as a set of states over the text, one pass: state j means
// "the first j tokens match the text read so far". Time: text × pattern,
// whatever the stars, so that no pattern can stall a walk.
bool Run(const std::vector<Token>& tokens, std::string_view text, bool atEverySlash) {
  const size_t n = tokens.size();
  std::vector<uint8_t> now(n + 1, 0), next(n + 1, 0);
  // Marks `j` and every state that its stars can skip to without a
  // character.
  const auto enter = [&](std::vector<uint8_t>& states, size_t j) {
    for (; j <= n && !states[j]; ++j) {
      states[j] = 1;
      if (j == n) break;
      const Token::Kind kind = tokens[j].kind;
      if (kind != Token::kStar && kind != Token::kStars && kind != Token::kStarsSlash) break;
    }
  };
  enter(now, 0);
  for (const char c : text) {
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    for (size_t j = 0; j < n; ++j) {
      if (!now[j]) continue;
      const Token& t = tokens[j];
      switch (t.kind) {
        case Token::kChar:
          if (t.c == c) enter(next, j + 1);
          break;
        case Token::kAny:
          if (c != '/') enter(next, j + 1);
          break;
        case Token::kSet:
          if (c != '/' && InBracket(t.set, c)) enter(next, j + 1);
          break;
        case Token::kStar:
          if (c != '/') enter(next, j);
          break;
        case Token::kStars:
          enter(next, j);
          break;
        case Token::kStarsSlash:
          enter(next, j);
          if (c == '/') enter(next, j + 1);
          break;
      }
    }
    // Unanchored: the pattern may also start right after any "/".
    if (atEverySlash && c == '/') enter(next, 0);
    now.swap(next);
    for (uint8_t s : now) any |= s != 0;
    if (!any && !atEverySlash) return false;
  }
  return now[n] != 0;
}

}  // namespace

bool GlobMatch(std::string_view pattern, std::string_view text) {
  return Run(Tokenize(pattern), text, false);
}

bool GlobMatchTail(std::string_view pattern, std::string_view text) {
  return Run(Tokenize(pattern), text, true);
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
      rule.anchored = true;
    }
    rule.pattern = pattern;
    rules_.push_back(rule);
  }
}

bool ExcludeRules::Excludes(const std::string& stored, const std::string& name, bool folder) const {
  // The version-control folders; a work tree or a sub-module of git has a
  // .git file instead, with the same role.
  if (versionControl_ && (name == ".git" || (folder && (name == ".hg" || name == ".svn")))) {
    return true;
  }
  for (const Rule& rule : rules_) {
    if (rule.foldersOnly && !folder) continue;
    if (rule.anchored ? GlobMatch(rule.pattern, stored) : GlobMatchTail(rule.pattern, stored)) {
      return true;
    }
  }
  return false;
}

}  // namespace qxpack
