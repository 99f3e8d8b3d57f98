// SPDX-License-Identifier: BSD-2-Clause
// Encryption for the builder: CBC encryptors that own their state, so any
// number of threads may encrypt at once, and the archive's encrypted pieces
// (runs and the key-check block).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "cipher/aes.h"
#include "toolkit/archive_keys.h"

// AES-128 in CBC mode with a chaining vector carried from call to call.
class CbcEncryptor {
 public:
  CbcEncryptor(const uint8_t key[16], const uint8_t chainVector[16]);
  CbcEncryptor(const CbcEncryptor&) = default;
  CbcEncryptor& operator=(const CbcEncryptor&) = default;
  ~CbcEncryptor();

  // Encrypts length bytes, a multiple of 16 (std::invalid_argument
  // otherwise). in and out may be the same buffer.
  void EncryptBlocks(const uint8_t* in, uint8_t* out, size_t length);

  // Encrypts the last piece of a run: length bytes followed by zero bytes up
  // to the next multiple of 16. out has room for that many bytes; returns it.
  size_t EncryptLast(const uint8_t* in, uint8_t* out, size_t length);

 private:
  KeySchedule schedule_;
  uint8_t chain_[16];
};

// An encryptor set up for one encrypted run of an archive whose AES key is
// `key`: chained from MD5(CheckConstant).
CbcEncryptor MakeRunEncryptor(const ArchiveAesKey& key);

// The key-check block under `key`: the CheckConstant encrypted as one CBC
// block with `key` as its chaining vector too.
void MakeKeyCheckBlock(const ArchiveAesKey& key, uint8_t out[16]);

// An encryptor set up for one encrypted run of an archive made with keyText:
// key MD5(key text), initial chaining vector MD5(CheckConstant). Feed it the
// run's bytes in order, whole blocks, and the last piece through EncryptLast.
// An empty key text cannot be entered at the key prompt and is refused with
// std::invalid_argument.
CbcEncryptor MakeRunEncryptor(const uint8_t* keyText, size_t keyLength);

// Encrypts a whole run: pads it with zero bytes to RoundUp16(size) and
// encrypts it as one chain with MakeRunEncryptor. Runs whose padded size does
// not fit in 32 bits are refused with std::length_error.
std::vector<uint8_t> EncryptRun(const uint8_t* keyText, size_t keyLength, const uint8_t* data,
                                size_t size);

// The key-check block of an archive made with keyText: the CheckConstant
// encrypted as one CBC block under key MD5(key text) with chaining vector
// MD5(key text). An empty key text is refused with std::invalid_argument.
void MakeKeyCheckBlock(const uint8_t* keyText, size_t keyLength, uint8_t out[16]);
