// SPDX-License-Identifier: BSD-2-Clause
// The message table: numbered texts stored with the executable (a string
// resource on Windows, a compiled-in table elsewhere; both made from
// res/messages.def), and the shared buffer in which banner and prompts are
// composed.
#pragma once

#include "platform/platform.h"

// The message that the exit line shows for a result code is code + 200.
constexpr UINT kMessageResultBase = 200;
constexpr UINT kMessagePasswordWrong = 201;
constexpr UINT kMessageKeyWrong = 204;
constexpr UINT kMessageBannerTitle = 8200;
constexpr UINT kMessageBannerNotice = 8201;
constexpr UINT kMessageFileExists = 8203;
constexpr UINT kMessageOverwrite = 8204;
constexpr UINT kMessageEnterKey = 8207;
constexpr UINT kMessageEnterPassword = 8208;
// The help text, a line each: what the program is, what it does run without
// arguments (two lines), what it will ask for (a key, a password, or
// neither), the options (a heading and a line each, the help option's
// spellings %s), how a script gives the key and password, and the exit codes
// (the interruption's %s).
constexpr UINT kMessageHelpWhat = 8210;
constexpr UINT kMessageHelpRun = 8211;
constexpr UINT kMessageHelpOverwrite = 8212;
constexpr UINT kMessageHelpKey = 8213;
constexpr UINT kMessageHelpPassword = 8214;
constexpr UINT kMessageHelpNoAccess = 8215;
constexpr UINT kMessageHelpOptions = 8216;
constexpr UINT kMessageHelpFirstOption = 8241;
constexpr UINT kMessageHelpHelpOption = 8247;
constexpr UINT kMessageHelpLastOption = 8248;
constexpr UINT kMessageHelpScripts = 8249;
constexpr UINT kMessageHelpExitCodes = 8250;
// A command line the stub cannot take: what is wrong (an unknown option %s,
// an option %s without its value or given twice, two options %s %s that
// exclude each other, too long or too many arguments), then where the
// options are told (the help option %s). Exit code 2.
constexpr UINT kMessageUnknownOption = 8220;
constexpr UINT kMessageNeedsValue = 8221;
constexpr UINT kMessageGivenTwice = 8222;
constexpr UINT kMessageExcludeEachOther = 8223;
constexpr UINT kMessageTooLong = 8224;
constexpr UINT kMessageSeeHelp = 8225;
// The list's totals (files %u, bytes %s); the test's damaged file (%s) and
// its end (files %u, damaged %u), by the data checks or by decoding alone.
constexpr UINT kMessageListTotals = 8230;
constexpr UINT kMessageDamaged = 8231;
constexpr UINT kMessageTestedByChecks = 8232;
constexpr UINT kMessageTestedByDecoding = 8233;
// The closing of a run in a console window of its own: what it did (files
// extracted %u, skipped %u, the folder %s), then the request to close.
constexpr UINT kMessageClosingSummary = 8217;
constexpr UINT kMessagePressEnter = 8218;

constexpr int kMessageBufferSize = 256;

// The shared 256-byte buffer for banner and prompts.
extern char MessageBuffer[kMessageBufferSize];

// Loads message `id` into `destination`, cut to `size` - 1 characters and
// always zero-terminated (empty when the table has no such entry). Returns
// the number of characters loaded.
int LoadMessage(UINT id, char* destination, int size);
