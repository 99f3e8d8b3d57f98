// SPDX-License-Identifier: BSD-2-Clause
// CRC-32 for the tool side: the format's table-driven CRC over a table
// built once per process, for any length.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The CRC-32 of the bytes so far (`crc`, 0 for none) continued over `size`
// more bytes.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0);
