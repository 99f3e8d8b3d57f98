// SPDX-License-Identifier: BSD-2-Clause
// The chunk source: the data of the catalogue's files, read from the
// archive in table order and handed out one piece at a time, each a chunk
// to decode or up to 32768 bytes of unchunked data to write as they are.
//
// It reads through the read-ahead (archive/read_ahead.h), and uses the
// cipher's chain and the window of decrypted chunks, the files' data checks
// and the codec models (archive/decoding.h). Its callers only
// schedule the decoding (DecodeChunkWith, on any thread with a model of
// its own) and write what comes out, in the order the pieces were handed out.
//
// Reading runs ahead across files: a problem met in a file's data (a read
// that fails, data that ends early or breaks the framing, a data check that
// fails) ends that file's pieces and travels with its last piece, to be
// reported where it would be met reading the file alone. Main thread only,
// except DecodeChunkWith.
#pragma once

#include <stdint.h>

#include "archive/decoding.h"
#include "format/format.h"
#include "format/result.h"

// One piece of a file's data.
struct DataPiece {
  uint32_t file;       // its index in the file table
  uint32_t progress;   // the star bar's value once its bytes are written
  ResultCode failure;  // met reading it: reported before its bytes; the file's last piece
  ResultCode check;    // the file's last piece: its data check, reported after its bytes
  ChunkWord word;      // a chunk: its word
  uint16_t size;       // bytes to write as they are (not a chunk)
  bool chunk;          // the data is a chunk's word.length bytes, to decode
  bool last;           // the file's last piece
};

// Begins reading at the first file of the loaded catalogue; whatever an
// earlier reading left unfinished is forgotten (ChunkSourceState,
// chunk_source.cpp, starts afresh).
void BeginDataReading();

// Reads the next piece of the files' data into *piece, its bytes into
// `data` (room for kChunkMaxSize bytes): a chunk's data as framed, or the
// bytes to write. False when no file with data is left.
bool ReadDataPiece(DataPiece* piece, uint8_t* data);

// Every file before `index` is done: reading goes on at `index` at the
// earliest, the rest of an earlier file unread.
void ReadDataFrom(uint32_t index);
