// File data streams: copy one file's data from the archive (positioned at
// the data) to its output file, in the file's form, drawing the star bar.
#pragma once

#include <stdint.h>

#include "format/result.h"
#include "platform/platform.h"

// Chunked data: a run of chunks of `packedSize` framed bytes (encrypted: one
// chain of RoundUp16(packedSize) bytes, read through a 65536-byte window).
// Decodes each chunk into `scratch` (32768 bytes). Returns 0, 3 or 100.
ResultCode ExtractCodedStream(HANDLE archive, HANDLE output, uint32_t packedSize, uint8_t* scratch);

// Unchunked data: the file's `originalSize` bytes as they are (encrypted:
// padded to a multiple of 16, one chain). Returns 0, 3 or 100.
ResultCode ExtractStoredStream(HANDLE archive, HANDLE output, uint32_t originalSize);
