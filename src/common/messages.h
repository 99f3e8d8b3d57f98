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

constexpr int kMessageBufferSize = 256;

// The shared 256-byte buffer for banner and prompts.
extern char MessageBuffer[kMessageBufferSize];

// Loads message `id` into `destination`, cut to `size` - 1 characters and
// always zero-terminated (empty when the table has no such entry). Returns
// the number of characters loaded.
int LoadMessage(UINT id, char* destination, int size);
