// SPDX-License-Identifier: BSD-2-Clause
// Decode and encode speed and compression ratio of the chunk codec on real
// data, beside zlib at level 9 on the same bytes.
//
// Corpora: C headers from /usr/include, an executable, already-compressed
// bytes. Each is cut into 32768-byte chunks as the builder does; the ratio
// counts the 2-byte chunk words. MB/s are of plain bytes.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include "codec/fldc4.h"
#include "codec/fldc4_model.h"
#include "toolkit/chunk_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Caps each corpus at 4 MiB, so a large executable or header tree keeps setup time and memory
// bounded.
constexpr size_t kCorpusLimit = 4 << 20;

// A path that cannot be opened yields an empty vector, because the failed stream's iterator ends
// at once; the whole file is read before being cut to `limit`.
Bytes ReadFile(const std::filesystem::path& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.size() > limit) data.resize(limit);
  return data;
}

// Sorting the paths keeps the text corpus the same from run to run on one machine; each file is
// read with the room still left, so the total stops at exactly kCorpusLimit.
Bytes HeaderText() {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // The error_code forms keep an unreadable directory from throwing; the first error ends the walk
  // with the files found so far.
  for (auto it = std::filesystem::recursive_directory_iterator("/usr/include", ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_regular_file(ec) && it->path().extension() == ".h") files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  Bytes text;
  for (const auto& f : files) {
    Bytes part = ReadFile(f, kCorpusLimit - text.size());
    text.insert(text.end(), part.begin(), part.end());
    if (text.size() >= kCorpusLimit) break;
  }
  return text;
}

// Returns the first candidate that gives any bytes, or an empty corpus when none does, which
// Usable later turns into a skipped benchmark.
Bytes FirstReadable(std::initializer_list<const char*> paths) {
  for (const char* p : paths) {
    Bytes data = ReadFile(p, kCorpusLimit);
    if (!data.empty()) return data;
  }
  return {};
}

struct Corpus {
  const char* name;
  Bytes plain;
  // Encoded chunks, each with its stored flag.
  std::vector<Bytes> chunks;
  // One flag per entry of `chunks`, passed to DecodeBlock to pick the stored or coded branch.
  std::vector<bool> stored;
  // Sum of 2 plus each chunk's encoded size, the bytes the chunks take framed with their words.
  size_t framedSize = 0;
};

// Chunks are cut at kChunkMaxSize with a shorter last one: 70000 bytes with 32768-byte chunks give
// 32768, 32768 and 4464, and framedSize adds 2 bytes for each of the three.
Corpus MakeCorpus(const char* name, Bytes plain) {
  Corpus c{name, std::move(plain), {}, {}, 0};
  ChunkEncoder encoder;
  for (size_t at = 0; at < c.plain.size(); at += kChunkMaxSize) {
    const size_t size = std::min<size_t>(kChunkMaxSize, c.plain.size() - at);
    Bytes chunk(kChunkMaxSize);
    bool stored = false;
    // The buffer starts at a full chunk and is shrunk to the length Encode returns.
    chunk.resize(encoder.Encode(c.plain.data() + at, size, chunk.data(), &stored));
    c.framedSize += 2 + chunk.size();
    c.chunks.push_back(std::move(chunk));
    c.stored.push_back(stored);
  }
  return c;
}

std::vector<Corpus>& Corpora() {
  // Built once on first use and shared by every benchmark; index 0 text, 1 exe, 2 gz matches the
  // DenseRange(0, 2) arguments.
  static std::vector<Corpus> corpora = [] {
    std::vector<Corpus> all;
    all.push_back(MakeCorpus("text", HeaderText()));
    all.push_back(
        MakeCorpus("exe", FirstReadable({"/usr/bin/cmake", "/usr/bin/gdb", "/bin/bash"})));
    all.push_back(MakeCorpus("gz", FirstReadable({"/usr/share/doc/libharfbuzz0b/changelog.gz",
                                                  "/usr/share/doc/strace/changelog.gz",
                                                  "/usr/share/doc/dpkg/changelog.gz"})));
    return all;
  }();
  return corpora;
}

void SetRatio(benchmark::State& state, size_t packed, size_t plain) {
  // Packed over plain bytes, so a lower ratio means better compression.
  state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(plain);
  state.counters["plainMB"] = static_cast<double>(plain) / (1 << 20);
}

bool Usable(benchmark::State& state, const Corpus& c) {
  if (c.plain.empty()) {
    state.SkipWithError("corpus not found");
    return false;
  }
  return true;
}

void BM_Decode(benchmark::State& state) {
  const Corpus& c = Corpora()[state.range(0)];
  if (!Usable(state, c)) return;
  // One model serves every chunk of every iteration.
  const auto model = std::make_unique_for_overwrite<CodecModel>();
  Bytes out(kChunkMaxSize);
  for (auto _ : state) {
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      uint16_t outLength = 0;
      const int status =
          DecodeBlock(model.get(), c.chunks[i].data(), out.data(),
                      static_cast<uint32_t>(c.chunks[i].size()), &outLength, c.stored[i] ? 1 : 0);
      if (status != 0) {
        state.SkipWithError("chunk does not decode");
        return;
      }
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetLabel(c.name);
  // Throughput counts plain bytes produced, not the encoded bytes read.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.plain.size()));
  SetRatio(state, c.framedSize, c.plain.size());
  size_t coded = 0;
  // Counts the chunks that are not stored, the ones that exercised the decoder's coded branch.
  for (bool s : c.stored) coded += !s;
  state.counters["codedChunks"] = static_cast<double>(coded);
  state.counters["chunks"] = static_cast<double>(c.chunks.size());
}

void BM_Encode(benchmark::State& state) {
  const Corpus& c = Corpora()[state.range(0)];
  if (!Usable(state, c)) return;
  ChunkEncoder encoder;
  Bytes chunk(kChunkMaxSize);
  size_t framed = 0;
  for (auto _ : state) {
    // Reset on each pass so the ratio reflects one encoding of the corpus, not a sum over
    // iterations.
    framed = 0;
    for (size_t at = 0; at < c.plain.size(); at += kChunkMaxSize) {
      const size_t size = std::min<size_t>(kChunkMaxSize, c.plain.size() - at);
      bool stored = false;
      framed += 2 + encoder.Encode(c.plain.data() + at, size, chunk.data(), &stored);
      benchmark::DoNotOptimize(chunk.data());
    }
  }
  state.SetLabel(c.name);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.plain.size()));
  SetRatio(state, framed, c.plain.size());
}

void BM_ZlibCompress9(benchmark::State& state) {
  const Corpus& c = Corpora()[state.range(0)];
  if (!Usable(state, c)) return;
  Bytes out(compressBound(c.plain.size()));
  uLongf packed = 0;
  for (auto _ : state) {
    // compress2 takes the capacity in and gives the packed size out, so the capacity must be
    // restored before each call.
    packed = out.size();
    if (compress2(out.data(), &packed, c.plain.data(), c.plain.size(), 9) != Z_OK) {
      state.SkipWithError("compress2 failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(c.name);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.plain.size()));
  // zlib's ratio has no per-chunk words, unlike the chunk codec's framed count.
  SetRatio(state, packed, c.plain.size());
}

void BM_ZlibDecompress(benchmark::State& state) {
  const Corpus& c = Corpora()[state.range(0)];
  if (!Usable(state, c)) return;
  Bytes packed(compressBound(c.plain.size()));
  uLongf packedSize = packed.size();
  // The corpus is compressed once before the timed loop, so only uncompress is measured.
  if (compress2(packed.data(), &packedSize, c.plain.data(), c.plain.size(), 9) != Z_OK) {
    state.SkipWithError("compress2 failed");
    return;
  }
  Bytes out(c.plain.size());
  for (auto _ : state) {
    // Like compress2, uncompress reads the room available and writes back the size produced.
    uLongf outSize = out.size();
    if (uncompress(out.data(), &outSize, packed.data(), packedSize) != Z_OK) {
      state.SkipWithError("uncompress failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(c.name);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.plain.size()));
  SetRatio(state, packedSize, c.plain.size());
}

// Arguments: corpus index 0 text, 1 exe, 2 gz.
BENCHMARK(BM_Decode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibDecompress)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibCompress9)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
