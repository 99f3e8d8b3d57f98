// SPDX-License-Identifier: BSD-2-Clause
#include "run/command_line.h"

#include "platform/platform.h"

namespace {

// One argument while it is built: the pieces between quotes are appended to `text`, which holds at
// most kMaxArgumentBytes bytes plus the terminator.
struct Token {
  char text[kMaxArgumentBytes + 1];
  int length;
};

// What the last split found beside the arguments.
struct CommandLineState {
  bool cut;                           // something was dropped
  // These point into the caller's `line`, so they stay valid only as long as that text does.
  const char* starts[kMaxArguments];  // where each argument began in the line
} g_commandLine;

// Appends the bytes from `from` up to `to`, dropping whatever does not fit.
void AppendPiece(Token* token, const char* from, const char* to) {
  while (from < to && token->length < kMaxArgumentBytes) token->text[token->length++] = *from++;
  if (from < to) g_commandLine.cut = true;
}

}  // namespace

int SplitCommandLine(const char* line, int* count, char*** list) {
  char** working = static_cast<char**>(LocalAlloc(LPTR, sizeof(char*) * (kMaxArguments + 1)));
  *count = 0;
  *list = nullptr;
  if (!working) return -1;

  // One static buffer is reused by every call and reset here.
  static Token token;
  token.length = 0;
  g_commandLine.cut = false;
  const char* start = nullptr;  // the current argument's first character
  const char* piece = nullptr;
  // An odd count means the walk is inside quotes, where a blank is kept. For example, a"b c"d
  // gives the pieces a, b c and d, which make one argument "ab cd".
  int quotes = 0;
  int n = 0;

  // CharNextA steps by whole characters, so the second byte of a multibyte character is never read
  // as a blank or a quote.
  for (const char* p = line;; p = CharNextA(p)) {
    const char c = *p;
    const bool end = c == 0;
    if (!end && c == ' ' && (quotes & 1)) continue;
    if (end || c == ' ') {
      // A bare "" still sets `piece`, so it yields an empty argument rather than none.
      if (piece) {
        AppendPiece(&token, piece, p);
        token.text[token.length] = 0;
        if (n < kMaxArguments) {
          char* copy = static_cast<char*>(LocalAlloc(LPTR, static_cast<SIZE_T>(token.length) + 1));
          if (!copy) {
            for (int i = 0; i < n; ++i) LocalFree(working[i]);
            LocalFree(working);
            *count = -1;
            return -1;
          }
          lstrcpyA(copy, token.text);
          g_commandLine.starts[n] = start;
          working[n++] = copy;
        } else {
          // An argument past kMaxArguments is dropped, and the drop is recorded as a cut.
          g_commandLine.cut = true;
        }
        token.length = 0;
        start = piece = nullptr;
        quotes = 0;
      }
      if (end) break;
    } else if (c == '"') {
      if (!start) start = p;
      if (piece) AppendPiece(&token, piece, p);
      piece = p + 1;
      ++quotes;
    } else if (!piece) {
      if (!start) start = p;
      piece = p;
    }
  }

  // LPTR zero-fills the list, so final[n] is the null pointer that ends it.
  char** final =
      static_cast<char**>(LocalAlloc(LPTR, sizeof(char*) * (static_cast<SIZE_T>(n) + 1)));
  if (!final) {
    for (int i = 0; i < n; ++i) LocalFree(working[i]);
    LocalFree(working);
    *count = -1;
    return -1;
  }
  for (int i = 0; i < n && working[i]; ++i) final[i] = working[i];
  LocalFree(working);
  *count = n;
  *list = final;
  return n;
}

bool ArgumentsWereCut() {
  return g_commandLine.cut;
}

const char* ArgumentInLine(int index) {
  // The index is not checked and is meaningful only below the count of the last split.
  return g_commandLine.starts[index];
}

void FreeArguments(int count, char** list) {
  if (!list) return;
  for (int i = 0; i < count; ++i) LocalFree(list[i]);
  LocalFree(list);
}
