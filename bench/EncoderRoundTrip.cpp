// What one call into the encoder library costs: through the helper process (the page shared with
// it, and frames on the socket pair as a helper under Wine uses) and with the library loaded into
// this process. GetLastErrno does no work
// of its own, so the figures are the cost of the way there and back.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "EncoderLink.h"
#include "T307V9Calls.h"

namespace {

const std::filesystem::path Folder = DOORLOCK_PROGRAM_DIR;

void Run(benchmark::State& state, doorlock::TEncoderLink& link) {
  const auto deadline = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(15); };
  link.Start(deadline());
  const doorlock::TEncoderCall call{doorlock::TT307V9Function::GetLastErrno};
  for (auto _ : state) benchmark::DoNotOptimize(link.Call(call, deadline()).Result);
}

void HelperRoundTrip(benchmark::State& state) {
  auto link = doorlock::MakeHelperEncoderLink(Folder / doorlock::T307V9HelperName,
                                              Folder / T307V9LibraryName);
  Run(state, *link);
}

// The same through the socket, as a helper that cannot map the shared page (under Wine) works.
void HelperRoundTripSocket(benchmark::State& state) {
  auto link = doorlock::MakeHelperEncoderLink(Folder / doorlock::T307V9HelperName,
                                              Folder / T307V9LibraryName, doorlock::THandOff::Socket);
  Run(state, *link);
}

void InProcessCall(benchmark::State& state) {
  auto link = doorlock::MakeLoadedEncoderLink(Folder / T307V9LibraryName, doorlock::T307V9Calls());
  Run(state, *link);
}

// Starting a helper and reading its greeting: what the first operation after a hang pays.
void HelperStart(benchmark::State& state) {
  auto link = doorlock::MakeHelperEncoderLink(Folder / doorlock::T307V9HelperName,
                                              Folder / T307V9LibraryName);
  for (auto _ : state) {
    link->Start(std::chrono::steady_clock::now() + std::chrono::seconds(15));
    link->Stop();
  }
}

}  // namespace

BENCHMARK(HelperRoundTrip);
BENCHMARK(HelperRoundTripSocket);
BENCHMARK(InProcessCall);
BENCHMARK(HelperStart)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
