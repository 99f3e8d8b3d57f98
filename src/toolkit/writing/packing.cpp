// SPDX-License-Identifier: BSD-2-Clause
#include "toolkit/writing/packing.h"

#include <string.h>

#include <algorithm>

#include "cipher/cipher.h"
#include "toolkit/encryptor.h"
#include "toolkit/writing/errors.h"

namespace writing {

// Codes one chunk of `size` (1..32768) plain bytes into out[0, 32768):
// returns its data length and sets *stored.
size_t PackChunk(ChunkEncoder& encoder, bool storeOnly, const uint8_t* plain, size_t size,
                 uint8_t* out, bool* stored) {
  size_t length;
  *stored = true;
  // With storeOnly the encoder is skipped: the chunk is copied as is, *stored stays true and the
  // length is the plain size.
  if (storeOnly) {
    StoreChunk(plain, size, out);
    length = size;
  } else {
    // The encoder returns the data length and may clear *stored when it codes the chunk.
    length = encoder.Encode(plain, size, out, stored);
  }
  // A length of zero or above kChunkMaxSize cannot be framed, so either is thrown as an internal
  // error.
  if (length == 0 || length > kChunkMaxSize) throw std::logic_error("chunk encoder failed");
  return length;
}

size_t PackCatalogueChunk(ChunkEncoder& encoder, bool storeOnly, const uint8_t* plain, size_t size,
                          uint8_t* out, bool* stored) {
  const size_t length = PackChunk(encoder, storeOnly, plain, size, out, stored);
  // A stored chunk is kept as it is; a coded one of length L is kept while size <=
  // kCatalogueChunkExpansion * (kChunkWordSize + L), its chunk word counted, else the plain bytes
  // overwrite out.
  if (*stored || size <= kCatalogueChunkExpansion * (kChunkWordSize + length)) return length;
  StoreChunk(plain, size, out);
  *stored = true;
  return size;
}

// Appends one coded chunk (its word and data) to a run.
void AppendChunk(Run& run, const uint8_t* data, size_t length, size_t plainSize, bool stored) {
  // Checked before resizing, so the offset and length cast to 32 bits below stay exact.
  if (run.bytes.size() + kChunkWordSize + length > kMaxU32) {
    TooLarge("a run of chunks exceeds 32 bits");
  }
  const size_t at = run.bytes.size();
  run.bytes.resize(at + kChunkWordSize + length);
  StoreChunkWord(run.bytes.data() + at, ChunkWord{stored, static_cast<uint32_t>(length)});
  memcpy(run.bytes.data() + at + kChunkWordSize, data, length);
  // The layout's offset is that of the chunk word, not of the data behind it.
  run.chunks.push_back(ChunkLayout{static_cast<uint32_t>(at), static_cast<uint32_t>(length),
                                   static_cast<uint32_t>(plainSize), stored});
}

Run RunEncoder::Encode(const uint8_t* plain, size_t size, uint32_t chunkSize) {
  Run run;
  for (size_t done = 0; done < size;) {
    // Every chunk but the last has chunkSize plain bytes: 70000 bytes at 32768 make 32768, 32768
    // and 4464; zero bytes make an empty run.
    const size_t n = std::min<size_t>(chunkSize, size - done);
    bool stored;
    const size_t length =
        PackCatalogueChunk(encoder_, storeOnly_, plain + done, n, buffer_, &stored);
    AppendChunk(run, buffer_, length, n, stored);
    done += n;
  }
  return run;
}

SealedRun Seal(Run run, const ArchiveAesKey* key, bool chunked) {
  SealedRun out;
  // framedSize is taken from the framed bytes before encryption rounds them up.
  out.layout.framedSize = static_cast<uint32_t>(run.bytes.size());
  out.layout.chunks = std::move(run.chunks);
  if (!chunked) out.layout.chunks.clear();
  if (key) {
    // 0xFFFFFFF0 is the largest size whose round-up to 16 still fits 32 bits; 100 bytes, for one,
    // seal into 112.
    if (run.bytes.size() > 0xFFFFFFF0u) TooLarge("encrypted data exceeds 32 bits");
    out.bytes.resize(RoundUp16(static_cast<uint32_t>(run.bytes.size())));
    MakeRunEncryptor(*key).EncryptLast(run.bytes.data(), out.bytes.data(), run.bytes.size());
    out.layout.encrypted = true;
  } else {
    out.bytes = std::move(run.bytes);
  }
  out.layout.sealedSize = static_cast<uint32_t>(out.bytes.size());
  return out;
}

}  // namespace writing
