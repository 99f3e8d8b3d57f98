// SPDX-License-Identifier: BSD-2-Clause
#include "run/help.h"

#include "archive/header.h"
#include "console/console.h"
#include "console/messages.h"
#include "platform/platform.h"

namespace {

// Writes message `id` as a line of its own.
void WriteMessageLine(UINT id) {
  LoadMessage(id, MessageBuffer, kMessageBufferSize);
  WriteLine(MessageBuffer);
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
  WriteMessageLine(kMessageHelpOptions);
  // (Room for a spelling or a code in place of a "%s".)
  static char line[kMessageBufferSize + 40];
  for (UINT id = kMessageHelpFirstOption; id <= kMessageHelpLastOption; ++id) {
    if (id != kMessageHelpHelpOption) {
      WriteMessageLine(id);
      continue;
    }
    // The request for help as this system's users write it.
    LoadMessage(id, MessageBuffer, kMessageBufferSize);
    wsprintfA(line, MessageBuffer, QX_HELP_SPELLINGS);
    WriteLine(line);
  }
  LoadMessage(kMessageHelpExitCodes, MessageBuffer, kMessageBufferSize);
  wsprintfA(line, MessageBuffer, QX_INTERRUPTED_TEXT);
  WriteLine(line);
  WriteMessageLine(kMessageHelpScripts);
  // What this archive will ask for, from its header alone: no key or
  // password is asked for, no catalogue read.
  ResultCode code = LocateArchive();
  if (code == kResultOk) code = ReadArchiveHeader();
  if (code != kResultOk) return code;
  const uint8_t flags = CurrentArchiveHeader().flags;
  if (flags & kFlagKeyEncrypted) WriteMessageLine(kMessageHelpKey);
  if (flags & kFlagPassword) WriteMessageLine(kMessageHelpPassword);
  if (!(flags & (kFlagKeyEncrypted | kFlagPassword))) WriteMessageLine(kMessageHelpNoAccess);
  return kResultOk;
}
