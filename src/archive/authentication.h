// SPDX-License-Identifier: BSD-2-Clause
// The key derivation and the authentication tags of the header extension
// (tags 5 and 6) as the stub reads them: the archive's AES key from a typed
// key text, the catalogue's tag checked once the key is right, and the tag
// of each file's data beside its data check.
//
// Process-wide state: the authentication key of a right key, and the tag of
// the file being read. Without the key derivation every tag passes.
#pragma once

#include <stdint.h>

#include "format/result.h"

// The key text bytes that count: 64 with the key derivation, else 16.
int KeyTextLimit();

// The archive's AES key for a key text of `length` bytes: PBKDF2 with the
// key derivation (which keeps the authentication key for the tags), else MD5
// of the first 16 bytes.
void DeriveArchiveKey(const uint8_t* text, int length, uint8_t aesKey[16]);

// Right after the key is accepted, the file anywhere: the tag of every byte
// from the archive's first to the catalogue's last, but the tags. Returns 0
// (also without tags), 3 when it does not match or the file ends first, or
// 100. Leaves the file position anywhere.
ResultCode CheckCatalogueTag();

// Beside each file's data check: the tag over the bytes as stored, then
// the record index.
void StartFileTag();
void UpdateFileTag(const uint8_t* data, uint32_t size);
// 3 when the tag of file `index` does not match, else 0.
ResultCode FinishFileTag(uint32_t index);

// Forgets the keys (FreeHeaderExtension calls it).
void ForgetAuthentication();
