// How long the administrator password costs on this machine: one hash (a password change, or
// --set-password) and one verification (each "确定" of the password prompt), Argon2id with
// libsodium's interactive limits.
//
//   build/bench/password_bench
#include <benchmark/benchmark.h>

#include "AdminPassword.h"

namespace {

void BM_HashPassword(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(config::HashPassword("Front desk 7"));
}
BENCHMARK(BM_HashPassword)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VerifyPassword(benchmark::State& state) {
  const std::string stored = config::HashPassword("Front desk 7");
  for (auto _ : state) benchmark::DoNotOptimize(config::PasswordMatches(stored, "Front desk 7"));
}
BENCHMARK(BM_VerifyPassword)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
