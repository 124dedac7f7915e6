// What one console password hash costs for scrypt N and p (r = 8): a login or a "kelto-service user add" spends
// this once, and 128 * 8 * N bytes of memory while it runs; the p lanes run one after the other.
#include "accounts/PasswordHash.h"

#include <benchmark/benchmark.h>

using namespace kelto::service;

namespace {

void BM_PasswordHash(benchmark::State& state) {
  const ScryptCost cost{static_cast<std::uint64_t>(state.range(0)), 8, static_cast<std::uint32_t>(state.range(1))};
  for (auto _ : state) benchmark::DoNotOptimize(hashPassword("a password of an operator", cost));
}

BENCHMARK(BM_PasswordHash)
    ->ArgsProduct({{1 << 10, 1 << 14, 1 << 15, 1 << 16}, {1, 2}})
    ->ArgNames({"N", "p"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
