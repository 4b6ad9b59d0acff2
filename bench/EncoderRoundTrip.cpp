// What one call into the encoder library costs: through the helper process (the page shared with
// it, and frames on the socket pair as a helper under Wine uses), through the Windows helper
// under wine64 with the stand-in's 64-bit DLL (when the build has it and Wine is installed; the
// Wine prefix is WINEPREFIX's, else a folder of its own in /tmp made at the first run), and with
// the library loaded into this process. GetLastErrno does no work
// of its own, so the figures are the cost of the way there and back.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include <cstdio>
#include <cstdlib>

#include "EncoderLink.h"
#include "T307V9Calls.h"
#include "WineHelper.h"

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

// The Windows helper under wine64 with the stand-in's 64-bit DLL; skipped without them.
std::unique_ptr<doorlock::TEncoderLink> WineLink(benchmark::State& state) {
  const auto library = Folder / "windows" / "x64" / "libInterfaceT307V9.dll";
  const auto system = doorlock::TWineSystem::Find();
  if (system.Wine64.empty() || !std::filesystem::exists(library)) {
    state.SkipWithError("no wine64 or no Windows build of the stand-in");
    return nullptr;
  }
  const char* prefixVariable = std::getenv("WINEPREFIX");
  const std::filesystem::path prefix =
      prefixVariable && *prefixVariable ? std::filesystem::path(prefixVariable)
                                        : std::filesystem::temp_directory_path() / "doorlock-bench-wine";
  doorlock::TWinePrefix wine(prefix, system);
  if (!wine.Prepare([](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }).empty()) {
    state.SkipWithError("the Wine prefix cannot be made");
    return nullptr;
  }
  const auto choice = doorlock::ChooseWineHelper(library, Folder, doorlock::T307V9HelperName,
                                                 doorlock::T307V9Calls(), system, prefix, "bench");
  if (!choice.Problem.empty()) {
    state.SkipWithError(choice.Problem.c_str());
    return nullptr;
  }
  return doorlock::MakeLaunchedEncoderLink(choice.Launch, library);
}

void WineHelperRoundTrip(benchmark::State& state) {
  if (auto link = WineLink(state)) Run(state, *link);
}

// A start that fails is counted (failed_starts), not fatal: the program meets one as the failure
// of that operation.
void WineHelperStart(benchmark::State& state) {
  auto link = WineLink(state);
  if (!link) return;
  double failed = 0;
  for (auto _ : state) {
    try {
      link->Start(std::chrono::steady_clock::now() + std::chrono::seconds(15));
    } catch (const doorlock::EEncoderFailure& failure) {
      ++failed;
      state.SetLabel(std::string("last failure: ") + failure.what());
    }
    link->Stop();
  }
  state.counters["failed_starts"] = failed;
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
BENCHMARK(WineHelperRoundTrip);
BENCHMARK(InProcessCall);
BENCHMARK(HelperStart)->Unit(benchmark::kMillisecond);
BENCHMARK(WineHelperStart)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK_MAIN();
