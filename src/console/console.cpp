// SPDX-License-Identifier: BSD-2-Clause
#include "console/console.h"

#include <string.h>

namespace {

// The module's state, zero-filled; ResetConsoleInput forgets its input.
struct ConsoleState {
  ConsoleInput input;
  ProgressState progress;
  // The console's own output code page while the stub has changed it; 0
  // when it has not.
  UINT consoleCodePage;
  // Set when a line ended at "\r": a "\n" right behind it belongs to the
  // same line end (redirected input from Windows text delivers "\r\n").
  bool swallowLineFeed;
  // Set when an answer was taken and the rest of its line is still unread.
  bool discardingLine;
  // Standard output goes out through a buffer: a file's stars, the line end
  // that closes them and the next listing line leave in one write.
  // FlushOutput writes it out; so does reading standard input, and the exit.
  volatile DWORD outputLength;
  char output[1024];
};
ConsoleState g_console;

// While the rest of a line is dropped: its line end, "\r", "\n" or
// "\r\n", ends the dropping.
void EndDiscardAt(char c) {
  if (c == '\r' || c == '\n') {
    g_console.discardingLine = false;
    g_console.swallowLineFeed = c == '\r';
  }
}

// Takes the next byte of standard input. Returns 1 with the byte, 0 when the
// input has ended (a read returned nothing; no read is made after that), -1
// when a read failed.
int TakeByte(char* byte) {
  for (;;) {
    if (g_console.input.ended) return 0;
    if (g_console.input.pending == 0) {
      FlushOutput();
      g_console.input.position = 0;
      DWORD got = 0;
      if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), g_console.input.buffer,
                    sizeof g_console.input.buffer, &got, nullptr)) {
        g_console.input.pending = 0;
        return -1;
      }
      if (got == 0) {
        g_console.input.ended = true;
        return 0;
      }
      g_console.input.pending = got;
    }
    char c = g_console.input.buffer[g_console.input.position++];
    --g_console.input.pending;
    bool swallow = g_console.swallowLineFeed && c == '\n';
    g_console.swallowLineFeed = false;
    if (swallow) continue;
    if (g_console.discardingLine) {
      EndDiscardAt(c);
      continue;
    }
    *byte = c;
    return 1;
  }
}

bool Printable(char c) {
  return c >= 0x20 && c <= 0x7E;
}

void Put(const char* text, DWORD length) {
  if (length > sizeof g_console.output - g_console.outputLength) {
    FlushOutput();
    if (length > sizeof g_console.output) {
      DWORD written;
      WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, length, &written, nullptr);
      return;
    }
  }
  memcpy(g_console.output + g_console.outputLength, text, length);
  g_console.outputLength = g_console.outputLength + length;
}

// Console output reaches a console only, never a redirected output.
void PutOnConsole(const char* text, DWORD length) {
  DWORD mode;
  if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) Put(text, length);
}

// The bar at most: ten stars, written together.
constexpr char kStars[] = "**********";

void WriteStars(int count) {
  PutOnConsole(kStars, static_cast<DWORD>(count));
}

}  // namespace

void UseNameCodePageOnConsole() {
  const UINT own = GetConsoleOutputCP();  // 0: no console
  const UINT names = GetACP();
  if (own != 0 && own != names && SetConsoleOutputCP(names)) g_console.consoleCodePage = own;
}

void RestoreConsoleCodePage() {
  if (g_console.consoleCodePage != 0) SetConsoleOutputCP(g_console.consoleCodePage);
}

void WriteBytes(const char* text, DWORD length) {
  Put(text, length);
}

void FlushOutput() {
  // The count is taken first: an interruption that flushes while this write
  // is under way finds nothing to write twice.
  const DWORD length = g_console.outputLength;
  if (length == 0) return;
  g_console.outputLength = 0;
  DWORD written;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), g_console.output, length, &written, nullptr);
}

void WriteText(const char* text) {
  WriteBytes(text, static_cast<DWORD>(lstrlenA(text)));
}

void WriteLine(const char* text) {
  WriteText(text);
  WriteBytes("\r\n", 2);
}

void WriteConsoleText(const char* text) {
  PutOnConsole(text, static_cast<DWORD>(lstrlenA(text)));
}

void WriteErrorText(const char* text) {
  const DWORD length = static_cast<DWORD>(lstrlenA(text));
  DWORD mode;
  if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) {
    Put(text, length);
    return;
  }
  // What standard output received comes first, in a log that holds both.
  FlushOutput();
  DWORD written;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, length, &written, nullptr);
}

int ReadAnswerLine(char* destination) {
  for (;;) {
    char c;
    int r = TakeByte(&c);
    if (r <= 0) return -1;
    destination[0] = c;
    // A line end alone is an empty answer, whichever line end it is.
    if (c == '\n') {
      destination[0] = '\r';
      return 0;
    }
    if (Printable(c) || c == '\r') {
      // Drop the rest of this line, its line end included, and nothing of
      // the lines behind it.
      if (c == '\r') {
        g_console.swallowLineFeed = true;
      } else {
        g_console.discardingLine = true;
        while (g_console.input.pending > 0 && g_console.discardingLine) {
          char d = g_console.input.buffer[g_console.input.position++];
          --g_console.input.pending;
          EndDiscardAt(d);
        }
      }
      return 0;
    }
  }
}

int ReadMaskedLine(char* destination, int limit) {
  int count = 0;
  for (;;) {
    char c;
    int r = TakeByte(&c);
    if (r <= 0) return -1;
    // A line ends at "\r", "\n" or "\r\n" (typed, or redirected from a
    // file of either system).
    if (c == '\r' || c == '\n') {
      g_console.swallowLineFeed = c == '\r';
      break;
    }
    if (count < limit) destination[count] = c;
    if (Printable(c)) WriteStars(1);
    ++count;
  }
  int kept = count < limit ? count : limit;
  destination[kept] = 0;
  WriteConsoleText("\r\n");
  return kept;
}

void WaitForEnter() {
  // Bytes read before the wait began answer nothing.
  g_console.input.pending = 0;
  g_console.swallowLineFeed = false;
  g_console.discardingLine = false;
  char c;
  while (TakeByte(&c) > 0 && c != '\r' && c != '\n') {
  }
}

void ShowProgress(uint32_t value, int start) {
  if (start) {
    g_console.progress.total = value;
    g_console.progress.step = value / 10;
    g_console.progress.shown = 0;
    return;
  }
  if (g_console.progress.hidden) return;
  int64_t target = (value < g_console.progress.total && g_console.progress.step != 0)
                       ? value / g_console.progress.step
                       : 10;
  if (g_console.progress.shown < target) {
    WriteStars(static_cast<int>(target - g_console.progress.shown));
    g_console.progress.shown = static_cast<int32_t>(target);
  }
}

void EndProgress(uint32_t total) {
  ShowProgress(total, 0);
  if (!g_console.progress.hidden) WriteConsoleText("\r\n");
}

void ShowStars(bool shown) {
  g_console.progress.hidden = !shown;
}

void ResetConsoleInput() {
  g_console.input = ConsoleInput{};
  g_console.swallowLineFeed = false;
  g_console.discardingLine = false;
}

const ProgressState& CurrentProgress() {
  return g_console.progress;
}
