// SPDX-License-Identifier: BSD-2-Clause
// Key guesses per second on one core, as an attacker who holds an archive
// tries them: derive the AES key from a key text and test it against the
// key-check block. The base form takes one MD5; the salted derivation
// PBKDF2-HMAC-SHA256 at the writer's default count. Their items_per_second
// give the ratio (the base form's over the derivation's).
#include <stdint.h>
#include <string.h>

#include <string_view>

#include <benchmark/benchmark.h>

#include "cipher/cipher.h"
#include "format/extension.h"
#include "toolkit/archive_keys.h"
#include "toolkit/encryptor.h"

namespace {

constexpr std::string_view kGuess = "guess-0001";

// One guess against a key-check block under `derivation` (null: base form).
bool Guess(const uint8_t* derivation, const uint8_t block[16]) {
  const ArchiveKeys keys = DeriveArchiveKeys(kGuess, derivation);
  KeySchedule schedule;
  AesSetDecryptKey(keys.aes.bytes, &schedule);
  uint8_t chain[16], plain[16];
  memcpy(chain, keys.aes.bytes, 16);
  uint32_t out = 0;
  CbcDecrypt(block, plain, 16, &out, &schedule, chain);
  return memcmp(plain, CheckConstant, 16) == 0;
}

void RunGuesses(benchmark::State& state, const uint8_t* derivation) {
  uint8_t block[16];
  MakeKeyCheckBlock(DeriveArchiveKeys("the right key", derivation).aes, block);
  for (auto _ : state) benchmark::DoNotOptimize(Guess(derivation, block));
  state.SetItemsProcessed(state.iterations());
}

void BM_GuessBaseKey(benchmark::State& state) {
  RunGuesses(state, nullptr);
}
BENCHMARK(BM_GuessBaseKey);

void BM_GuessDerivedKey(benchmark::State& state) {
  const uint8_t salt[kKdfSaltSize] = {1, 2, 3};
  const auto record = KeyDerivationRecord(static_cast<uint32_t>(state.range(0)), salt);
  RunGuesses(state, record.data());
}
BENCHMARK(BM_GuessDerivedKey)->Arg(kKdfDefaultIterations)->Unit(benchmark::kMillisecond);

}  // namespace
