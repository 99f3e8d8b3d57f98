// SPDX-License-Identifier: BSD-2-Clause
// The input of the stub fuzzer, shared by the fuzzer, its seed maker and the
// tests that replay its findings:
//
//   byte 0      control bits (kRunTwice, kRawFile)
//   byte 1      length S of the console script
//   S bytes     the console script: what standard input delivers (key,
//               password and overwrite answers, each ended by "\n")
//   the rest    the archive, from its header on
//
// The self-extracting file is a small stand-in stub, the archive and a
// trailer that points at the archive; with kRawFile the archive part is the
// whole file as it is, trailer included.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "format/format.h"

namespace qxfuzz {

// Extract a second time into the same folder: every file exists then, so the
// newer-file rule and the overwrite prompt are reached. Both runs read the
// same script.
constexpr uint8_t kRunTwice = 0x01;
// The archive part is the whole self-extracting file.
constexpr uint8_t kRawFile = 0x02;

constexpr size_t kInputHeaderSize = 2;
constexpr size_t kMaxScript = 255;

// Stands in for the stub's own code in front of the archive.
constexpr char kStandInStub[] = "qx stand-in stub";
constexpr uint32_t kStandInStubSize = sizeof kStandInStub - 1;

struct FuzzInput {
  uint8_t control = 0;
  std::string script;
  std::vector<uint8_t> archive;
};

// False when the bytes are too short to hold the two leading bytes and the
// script they announce.
inline bool ParseFuzzInput(const uint8_t* data, size_t size, FuzzInput* input) {
  if (size < kInputHeaderSize || size < kInputHeaderSize + data[1]) return false;
  input->control = data[0];
  input->script.assign(reinterpret_cast<const char*>(data + kInputHeaderSize), data[1]);
  input->archive.assign(data + kInputHeaderSize + data[1], data + size);
  return true;
}

inline std::vector<uint8_t> PackFuzzInput(const FuzzInput& input) {
  const size_t script = input.script.size() < kMaxScript ? input.script.size() : kMaxScript;
  std::vector<uint8_t> out;
  out.reserve(kInputHeaderSize + script + input.archive.size());
  out.push_back(input.control);
  out.push_back(static_cast<uint8_t>(script));
  out.insert(out.end(), input.script.begin(), input.script.begin() + static_cast<long>(script));
  out.insert(out.end(), input.archive.begin(), input.archive.end());
  return out;
}

// The bytes of the self-extracting file that the input stands for.
inline std::vector<uint8_t> SelfExtractingFile(const FuzzInput& input) {
  if (input.control & kRawFile) return input.archive;
  std::vector<uint8_t> file(kStandInStub, kStandInStub + kStandInStubSize);
  file.insert(file.end(), input.archive.begin(), input.archive.end());
  uint8_t trailer[kTrailerSize];
  StoreU32(trailer, kStandInStubSize);
  file.insert(file.end(), trailer, trailer + kTrailerSize);
  return file;
}

}  // namespace qxfuzz
