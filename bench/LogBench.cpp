// What one log entry costs: TLogFile::Write as the request threads call it (the file held open,
// one stat of the path a second to see that it still names that file and is writable), that
// check alone, and, for comparison, opening, appending and closing the file per entry.
//
//   build/bench/log_bench [Google Benchmark options]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "LogFileUnit.h"
#include "SysOptionUnit.h"
#include "TestSupport.h"

namespace {

const std::string Message = "收到消息: \r\n<DoorRequest type=\"ReadCard\"/>";
const std::string Entry = "2026-05-01 08:00:00 " + Message + "\r\n";

void BM_LogWrite(benchmark::State& state) {
  static testsupport::TTempDir dir;
  static config::TSysOption option(dir / "Option.ini");
  static config::TLogFile log(dir / "bench.LOG", option);
  for (auto _ : state) log.Write(Message);
}
BENCHMARK(BM_LogWrite)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

void BM_PerEntryCheck(benchmark::State& state) {
  const testsupport::TTempDir dir;
  const auto path = (dir / "bench.LOG").string();
  testsupport::WriteFile(path, Entry);
  struct stat st {};
  for (auto _ : state) {
    benchmark::DoNotOptimize(::stat(path.c_str(), &st));
    benchmark::DoNotOptimize(st.st_ino);
  }
}
BENCHMARK(BM_PerEntryCheck);

void BM_OpenAppendClosePerEntry(benchmark::State& state) {
  const testsupport::TTempDir dir;
  const auto path = (dir / "bench.LOG").string();
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    benchmark::DoNotOptimize(::write(fd, Entry.data(), Entry.size()));
    ::close(fd);
  }
}
BENCHMARK(BM_OpenAppendClosePerEntry);

void BM_AppendOnly(benchmark::State& state) {
  const testsupport::TTempDir dir;
  const auto path = (dir / "bench.LOG").string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  for (auto _ : state) benchmark::DoNotOptimize(::write(fd, Entry.data(), Entry.size()));
  ::close(fd);
}
BENCHMARK(BM_AppendOnly);

}  // namespace

BENCHMARK_MAIN();
