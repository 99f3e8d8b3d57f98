// SPDX-License-Identifier: BSD-2-Clause
#include "archive/read_ahead.h"

#include <string.h>

#include "format/format.h"

namespace {

// A read of at least this many bytes, with nothing held, goes straight to
// its destination (large unchunked data).
constexpr uint32_t kDirectReadSize = kChunkMaxSize;

// Zero-filled until the file is opened: an initialised variable would cost
// the 32-bit Windows stub a data section of its own (512 file bytes).
struct ReadAheadState {
  HANDLE file;
  uint32_t start;     // the file position of buffer[0]
  uint32_t fill;      // bytes held in the buffer
  uint32_t position;  // the next byte to take, at most `fill`
  bool known;         // the system's position stands at start + fill
  ArchiveTap tap;
  uint8_t buffer[kReadAheadSize];
};
ReadAheadState g_readAhead;

// Reads up to `size` bytes at start + fill into `destination` (the system's
// position is set there first when a failed read left it unknown): 0 with
// *got, or 100 when the read fails.
ResultCode ReadFromFile(uint8_t* destination, uint32_t size, uint32_t* got) {
  ReadAheadState& s = g_readAhead;
  DWORD n = 0;
  if ((!s.known && SetFilePointer(s.file, static_cast<LONG>(s.start + s.fill), nullptr,
                                  FILE_BEGIN) == INVALID_SET_FILE_POINTER) ||
      !ReadFile(s.file, destination, size, &n, nullptr)) {
    s.known = false;
    return kResultSystemError;
  }
  s.known = true;
  *got = n;
  return kResultOk;
}

// Moves the system's position as SetFilePointer does, holding nothing from
// there on: the new position, or INVALID_SET_FILE_POINTER when the system
// refuses (the position is then unknown).
DWORD MoveTo(LONG distance, DWORD method) {
  ReadAheadState& s = g_readAhead;
  const DWORD at = SetFilePointer(s.file, distance, nullptr, method);
  s.start = at;
  s.fill = s.position = 0;
  s.known = at != INVALID_SET_FILE_POINTER;
  return at;
}

}  // namespace

bool OpenArchiveFile(const char* name) {
  HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BeginReadAhead(file);
  return true;
}

void CloseArchiveFile() {
  HANDLE file = g_readAhead.file;
  if (file != nullptr && file != INVALID_HANDLE_VALUE) CloseHandle(file);
  g_readAhead.file = nullptr;
}

void BeginReadAhead(HANDLE file) {
  g_readAhead.file = file;
  g_readAhead.tap = nullptr;
  MoveTo(0, FILE_BEGIN);
}

ResultCode SeekArchive(uint32_t offset) {
  ReadAheadState& s = g_readAhead;
  // A signed 32-bit position, as the system takes it: from 2 GiB on, the
  // seek fails even where the bytes are held.
  if (static_cast<LONG>(offset) >= 0 && offset >= s.start && offset - s.start <= s.fill) {
    s.position = offset - s.start;
    return kResultOk;
  }
  return MoveTo(static_cast<LONG>(offset), FILE_BEGIN) == INVALID_SET_FILE_POINTER
             ? kResultArchiveBroken
             : kResultOk;
}

ResultCode SeekArchiveEnd(uint32_t back, uint32_t* at) {
  *at = MoveTo(-static_cast<LONG>(back), FILE_END);
  return *at == INVALID_SET_FILE_POINTER ? kResultSystemError : kResultOk;
}

uint32_t ArchivePosition() {
  return g_readAhead.start + g_readAhead.position;
}

ResultCode ReadAhead(uint32_t size, const uint8_t** bytes, uint32_t* held) {
  ReadAheadState& s = g_readAhead;
  uint32_t have = s.fill - s.position;
  if (have < size) {
    // What is held moves to the buffer's start, and the rest fills up.
    memmove(s.buffer, s.buffer + s.position, have);
    s.start += s.position;
    s.fill = have;
    s.position = 0;
    uint32_t got = 0;
    if (ReadFromFile(s.buffer + have, kReadAheadSize - have, &got) != kResultOk) {
      // Read only what is needed: that fails only where reading no further
      // would.
      const ResultCode code = ReadFromFile(s.buffer + have, size - have, &got);
      if (code != kResultOk) return code;
    }
    s.fill = have += got;
  }
  *bytes = s.buffer + s.position;
  *held = have;
  return kResultOk;
}

void ConsumeArchive(uint32_t size) {
  ReadAheadState& s = g_readAhead;
  if (s.tap) s.tap(s.buffer + s.position, size);
  s.position += size;
}

ResultCode ReadArchiveBytes(void* destination, uint32_t size) {
  ReadAheadState& s = g_readAhead;
  uint8_t* out = static_cast<uint8_t*>(destination);
  const uint32_t have = s.fill - s.position;
  if (have < size) {
    memcpy(out, s.buffer + s.position, have);
    ConsumeArchive(have);
    out += have;
    size -= have;
    if (size >= kDirectReadSize) {
      s.start += s.fill;
      s.fill = s.position = 0;
      uint32_t got = 0;
      const ResultCode code = ReadFromFile(out, size, &got);
      if (code != kResultOk) return code;
      s.start += got;
      if (got != size) return kResultArchiveBroken;
      if (s.tap) s.tap(out, size);
      return kResultOk;
    }
  }
  const uint8_t* bytes;
  uint32_t held;
  const ResultCode code = ReadAhead(size, &bytes, &held);
  if (code != kResultOk) return code;
  if (held < size) return kResultArchiveBroken;
  memcpy(out, bytes, size);
  ConsumeArchive(size);
  return kResultOk;
}

void TapArchive(ArchiveTap tap) {
  g_readAhead.tap = tap;
}
