// What one call into the encoder library costs: through the helper process (one frame each way
// over the socket pair) and with the library loaded into this process. GetLastErrno does no work
// of its own, so the figures are the cost of the way there and back.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "EncoderLink.h"

namespace {

const std::filesystem::path Folder = DOORLOCK_PROGRAM_DIR;

void Run(benchmark::State& state, doorlock::TEncoderLink& link) {
  const auto deadline = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(15); };
  link.Start(deadline());
  const doorlock::TEncoderCall call{doorlock::TEncoderFunction::GetLastErrno, {}, {}};
  for (auto _ : state) benchmark::DoNotOptimize(link.Call(call, deadline()).Result);
}

void HelperRoundTrip(benchmark::State& state) {
  auto link = doorlock::MakeHelperEncoderLink(Folder / doorlock::EncoderHelperName,
                                              Folder / T307V9LibraryName);
  Run(state, *link);
}

void InProcessCall(benchmark::State& state) {
  auto link = doorlock::MakeLoadedEncoderLink(Folder / T307V9LibraryName);
  Run(state, *link);
}

// Starting a helper and reading its greeting: what the first operation after a hang pays.
void HelperStart(benchmark::State& state) {
  auto link = doorlock::MakeHelperEncoderLink(Folder / doorlock::EncoderHelperName,
                                              Folder / T307V9LibraryName);
  for (auto _ : state) {
    link->Start(std::chrono::steady_clock::now() + std::chrono::seconds(15));
    link->Stop();
  }
}

}  // namespace

BENCHMARK(HelperRoundTrip);
BENCHMARK(InProcessCall);
BENCHMARK(HelperStart)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
