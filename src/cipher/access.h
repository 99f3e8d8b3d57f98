// The key and password prompts: three attempts each, with masked entry.
#pragma once

#include <stdint.h>

#include "run/result.h"

// Asks for the key up to three times; accepts the first key text under which
// the 16-byte key-check block decrypts to the check constant, leaving its
// schedule in the process-wide cipher. Returns 0, or 4 after three failures.
ResultCode CheckKey(const uint8_t* keyCheckBlock);

// Asks for the password up to three times and compares each entry with the
// stored text. `entry` holds at least 65 bytes. Returns 0, or 1 after three
// failures.
ResultCode CheckPassword(const char* stored, char* entry);
