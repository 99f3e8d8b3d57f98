// SPDX-License-Identifier: BSD-2-Clause
#include "archive/access.h"

#include <string.h>

#include "archive/authentication.h"
#include "cipher/cipher.h"
#include "console/console.h"
#include "console/messages.h"
#include "format/extension.h"
#include "format/format.h"
#include "platform/platform.h"

namespace {

constexpr int kAttempts = 3;

struct SavedInputMode {
  DWORD mode;
  bool held;  // the mode was changed and is to be put back
};

// The module's state, zero-filled: the process-wide cipher (the key
// schedule a right key leaves behind and the chaining vector of the run
// being decrypted) and the console mode a prompt changed.
struct AccessState {
  KeySchedule keySchedule;
  uint8_t chainVector[16];
  // Raw, unechoed key reads for the length of a check: line input and echo
  // are cleared, every other mode bit stays, and the saved mode comes back
  // on every way out (an interruption included: RestoreInputMode).
  volatile SavedInputMode savedInput;
};
AccessState g_access;

class RawInput {
 public:
  RawInput() {
    DWORD mode;
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (GetConsoleMode(input, &mode)) {
      g_access.savedInput.mode = mode;
      g_access.savedInput.held = true;
      SetConsoleMode(input, mode & ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
    }
  }
  ~RawInput() { RestoreInputMode(); }
  RawInput(const RawInput&) = delete;
  RawInput& operator=(const RawInput&) = delete;
};

// Writes message `id` followed by `tail` as byte output.
void WriteMessage(UINT id, const char* tail) {
  int n = LoadMessage(id, MessageBuffer, kMessageBufferSize - 1);
  lstrcpyA(MessageBuffer + n, tail);
  WriteText(MessageBuffer);
}

bool KeyOpens(const uint8_t* keyCheckBlock, const uint8_t* key, int length) {
  // The key-check block is chained from the AES key itself.
  DeriveArchiveKey(key, length, g_access.chainVector);
  AesSetDecryptKey(g_access.chainVector, &g_access.keySchedule);
  uint8_t plain[kKeyCheckBlockSize];
  uint32_t out = 0;
  DecryptBlocks(keyCheckBlock, plain, kKeyCheckBlockSize, &out);
  bool right = out == kKeyCheckBlockSize && memcmp(plain, CheckConstant, sizeof plain) == 0;
  Wipe(plain, sizeof plain);
  return right;
}

}  // namespace

void RestoreInputMode() {
  if (!g_access.savedInput.held) return;
  g_access.savedInput.held = false;
  SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), g_access.savedInput.mode);
}

void SetCipher(const uint8_t* seed, int32_t seedLength) {
  SeedChain(seed, seedLength, g_access.chainVector);
}

const uint8_t* ChainVector() {
  return g_access.chainVector;
}

void DecryptBlocks(const uint8_t* input, uint8_t* output, uint32_t length, uint32_t* outLength) {
  CbcDecrypt(input, output, length, outLength, &g_access.keySchedule, g_access.chainVector);
}

ResultCode CheckKey(const uint8_t* keyCheckBlock) {
  RawInput raw;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    WriteMessage(kMessageEnterKey, ">");
    char key[kMaxDerivedKeyText + 1];
    int n = ReadMaskedLine(key, KeyTextLimit());
    bool right = n > 0 && KeyOpens(keyCheckBlock, reinterpret_cast<const uint8_t*>(key), n);
    Wipe(key, sizeof key);
    if (right) return kResultOk;
    WriteMessage(kMessageKeyWrong, "\n");
  }
  return kResultKeyWrong;
}

ResultCode CheckPassword(const char* stored, char* entry) {
  RawInput raw;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    WriteMessage(kMessageEnterPassword, ">");
    int n = ReadMaskedLine(entry, kMaxPasswordText);
    bool right = n >= 0 && lstrcmpA(stored, entry) == 0;
    Wipe(entry, kMaxPasswordText + 1);
    if (right) return kResultOk;
    WriteMessage(kMessagePasswordWrong, "\n");
  }
  return kResultPasswordWrong;
}
