// SPDX-License-Identifier: BSD-2-Clause
// qxpack create --exclude: one name against patterns with many stars, the
// kind that once took seconds per name (each star tried every split of the
// rest). Run: build/bench/bench_glob
#include <benchmark/benchmark.h>

#include <string>

#include "glob.h"

namespace {

void BM_Stars(benchmark::State& state, const char* pattern) {
  const std::string name(60, 'a');
  for (auto _ : state) {
    benchmark::DoNotOptimize(qxpack::GlobMatchTail(pattern, name));
  }
}

BENCHMARK_CAPTURE(BM_Stars, six_stars, "*a*a*a*a*a*a*b");
BENCHMARK_CAPTURE(BM_Stars, eight_stars, "*a*a*a*a*a*a*a*b");
BENCHMARK_CAPTURE(BM_Stars, double_stars, "**a**a**a**a**a**a**a**b");
BENCHMARK_CAPTURE(BM_Stars, plain, "*.o");

}  // namespace

BENCHMARK_MAIN();
