// SPDX-License-Identifier: BSD-2-Clause
// Decryption speed of the stub's cipher beside OpenSSL's aes-128-cbc, and the
// builder's encryption speed. Run: bench_cipher --benchmark_counters_tabular=true
#include <stdint.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "cipher/cipher.h"
#include "cipher/md5.h"
#include "toolkit/encryptor.h"

#ifdef QX_BENCH_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

namespace {

constexpr size_t kPiece = 64 * 1024;
constexpr size_t kRun = 16 * kPiece;  // 1 MiB per iteration

const uint8_t kKeyText[] = "bench key text";
constexpr int32_t kKeyLength = sizeof(kKeyText) - 1;

std::vector<uint8_t> Ciphertext() {
  std::vector<uint8_t> plain(kRun);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  return EncryptRun(kKeyText, kKeyLength, plain.data(), plain.size());
}

// A run decrypted as the file-data reader does: seed the chain, then one
// CbcDecrypt call per 64 KiB piece.
void BM_DecryptBlocks(benchmark::State& state) {
  const std::vector<uint8_t> in = Ciphertext();
  std::vector<uint8_t> out(kPiece);
  KeySchedule schedule;
  DeriveKeySchedule(kKeyText, &schedule, kKeyLength);
  uint8_t chain[16];
  for (auto _ : state) {
    SeedChain(CheckConstant, 16, chain);
    for (size_t offset = 0; offset < in.size(); offset += kPiece) {
      uint32_t outLength = 0;
      CbcDecrypt(in.data() + offset, out.data(), kPiece, &outLength, &schedule, chain);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRun);
}
BENCHMARK(BM_DecryptBlocks);

#ifdef QX_BENCH_HAVE_OPENSSL
// The same run through OpenSSL's EVP aes-128-cbc (hardware AES where the CPU
// has it).
void BM_OpenSslCbcDecrypt(benchmark::State& state) {
  const std::vector<uint8_t> in = Ciphertext();
  std::vector<uint8_t> out(kPiece + 16);
  uint8_t key[16];
  uint8_t iv[16];
  Md5Digest(kKeyText, kKeyLength, key);
  Md5Digest(CheckConstant, 16, iv);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (size_t offset = 0; offset < in.size(); offset += kPiece) {
      int outLength = 0;
      EVP_DecryptUpdate(ctx, out.data(), &outLength, in.data() + offset, kPiece);
      benchmark::DoNotOptimize(out.data());
    }
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRun);
}
BENCHMARK(BM_OpenSslCbcDecrypt);
#endif

// One block, for the cost per block without the chaining.
void BM_AesDecryptBlock(benchmark::State& state) {
  KeySchedule schedule;
  uint8_t key[16] = {1, 2, 3};
  AesSetDecryptKey(key, &schedule);
  uint8_t block[16] = {};
  for (auto _ : state) {
    AesDecryptBlock(block, block, &schedule);
    benchmark::DoNotOptimize(block);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 16);
}
BENCHMARK(BM_AesDecryptBlock);

// The builder's side: a 1 MiB run encrypted in one call.
void BM_EncryptRun(benchmark::State& state) {
  std::vector<uint8_t> plain(kRun, 0x5a);
  for (auto _ : state) {
    std::vector<uint8_t> run = EncryptRun(kKeyText, kKeyLength, plain.data(), plain.size());
    benchmark::DoNotOptimize(run.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRun);
}
BENCHMARK(BM_EncryptRun);

// Key entry: digest plus decryption schedule, once per key text typed.
void BM_DeriveKeySchedule(benchmark::State& state) {
  KeySchedule schedule;
  for (auto _ : state) {
    DeriveKeySchedule(kKeyText, &schedule, kKeyLength);
    benchmark::DoNotOptimize(&schedule);
  }
}
BENCHMARK(BM_DeriveKeySchedule);

}  // namespace

BENCHMARK_MAIN();
