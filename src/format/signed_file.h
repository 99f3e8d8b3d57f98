// SPDX-License-Identifier: BSD-2-Clause
// Signed Windows programs: signing appends a certificate table to the file,
// which the program's headers name in their security directory (the entry
// of the data directories that holds a file offset and a length, not an
// address in memory). The self-extracting file's own bytes, its trailer
// last, then end where that table begins.
//
// Shared by the stub, which reads its own headers as the loader mapped them,
// and by the tools, which read them from the file.
#pragma once

#include <stdint.h>

// The headers are read within their first page, which the loader always
// maps.
constexpr uint32_t kHeaderPageSize = 4096;
// Signers start the certificate table at a multiple of 8: a file whose
// length is one gets the table right behind its last byte.
constexpr uint32_t kCertificateTableAlignment = 8;

// Where the certificate table of a signed program begins: when `headers`
// (the program's first `available` bytes, at most kHeaderPageSize of them
// read) are PE headers whose security directory names a table that lies
// behind the raw data of every section and ends exactly at `fileSize`.
// Otherwise 0: the file is unsigned, or its security directory says
// something else, and the file ends with the trailer as usual.
uint32_t CertificateTableStart(const uint8_t* headers, uint32_t available, uint32_t fileSize);
