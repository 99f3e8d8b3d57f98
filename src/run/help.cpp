// SPDX-License-Identifier: BSD-2-Clause
#include "run/help.h"

#include "archive/header.h"
#include "console/console.h"
#include "console/messages.h"
#include "platform/platform.h"

namespace {

// Writes message `id` as a line of its own.
void WriteMessageLine(UINT id) {
  const int n = LoadMessage(id, MessageBuffer, kMessageBufferSize - 2);
  lstrcpyA(MessageBuffer + n, "\r\n");
  WriteText(MessageBuffer);
}

}  // namespace

bool IsHelpRequest(const char* argument) {
  static const char* const kRequests[] = {"/?", "-?", "-h", "--help"};
  for (const char* request : kRequests) {
    if (lstrcmpA(argument, request) == 0) return true;
  }
  return false;
}

ResultCode WriteHelp() {
  WriteMessageLine(kMessageHelpWhat);
  WriteMessageLine(kMessageHelpRun);
  WriteMessageLine(kMessageHelpOverwrite);
  // Only the header: no key or password is asked for, no catalogue read.
  ResultCode code = LocateArchive();
  if (code == kResultOk) code = ReadArchiveHeader();
  if (code != kResultOk) return code;
  const uint8_t flags = CurrentArchiveHeader().flags;
  if (flags & kFlagKeyEncrypted) WriteMessageLine(kMessageHelpKey);
  if (flags & kFlagPassword) WriteMessageLine(kMessageHelpPassword);
  if (!(flags & (kFlagKeyEncrypted | kFlagPassword))) WriteMessageLine(kMessageHelpNoAccess);
  // The option as this system's users write it.
  // (Room for the option in place of its "%s", and the line end.)
  static char line[kMessageBufferSize + 8];
  LoadMessage(kMessageHelpOption, MessageBuffer, kMessageBufferSize);
  const int n = wsprintfA(line, MessageBuffer, QX_HELP_OPTION);
  lstrcpyA(line + n, "\r\n");
  WriteText(line);
  return kResultOk;
}
