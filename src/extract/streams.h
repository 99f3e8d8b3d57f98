// File data streams: copy one file's data from the archive (positioned at
// the data) to its output file, in the file's form, drawing the star bar.
//
// Both take the file's index in the file table for its data check: the CRC
// of every byte read for the file is compared with the archive's check for
// it after the last byte, and a mismatch fails the stream with 3 like any
// other broken data, so the caller never keeps the file.
#pragma once

#include <stdint.h>

#include "format/result.h"
#include "platform/platform.h"

// Chunked data: a run of chunks of `packedSize` framed bytes (encrypted: one
// chain of RoundUp16(packedSize) bytes, read through a 65536-byte window).
// Decodes each chunk into `scratch` (32768 bytes). Returns 0, 3 or 100.
ResultCode ExtractCodedStream(HANDLE archive, HANDLE output, uint32_t packedSize, uint8_t* scratch,
                              uint32_t index);

// Unchunked data: the file's `originalSize` bytes as they are (encrypted:
// padded to a multiple of 16, one chain). Returns 0, 3 or 100.
ResultCode ExtractStoredStream(HANDLE archive, HANDLE output, uint32_t originalSize,
                               uint32_t index);
