// Card issues per second with both database options on (UseNativeDoorlockDb and
// SaveDoorlockRecord), on SQLite and on PostgreSQL, by one caller and by 4 concurrent callers.
// The encoder is a stand-in that answers at once, so the figures are the store's.
// PostgreSQL is measured when $DOORLOCK_TEST_PG_PORT names a cluster (scripts/pg-test-cluster.sh).
//
//   build/bench/store_bench [seconds per run, default 3]
#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "CardIssue.h"
#include "StoreTestSupport.h"
#include "TestSupport.h"

namespace {

double Measure(storetest::TBackendKind kind, int callers, double seconds) {
  testsupport::TTempDir dir;
  storetest::TBackend backend(kind, dir.Path());
  config::TSysOption sysOption(dir / "Option.ini");
  sysOption.UseNativeDoorlockDb = true;
  sysOption.SaveDoorlockRecord = true;
  config::TLogFile log(dir / "bench.LOG", sysOption);
  doorlock::TDoorlockRecordManager store(backend.Settings(), log);
  storetest::TInstantDevice device;
  std::mutex operationLock;  // DoorlockOperationLock: whole card issues one at a time
  const platform::TClock clock = platform::SystemClock();

  std::atomic<bool> stop{false};
  std::atomic<long> done{0};
  std::vector<std::thread> threads;
  const auto start = std::chrono::steady_clock::now();
  for (int c = 0; c < callers; ++c)
    threads.emplace_back([&, c] {
      for (long i = 0; !stop; ++i) {
        doorlock::TCardIssueRequest r;
        r.RegisterId = "R" + std::to_string(i);
        r.RoomBuildingCode = "0" + std::to_string(c);
        r.RoomFloorCode = std::to_string(i % 20);
        r.RoomNo = std::to_string(i % 50);
        r.GuestName = "Guest";
        r.CheckInTime = platform::Now(clock);
        r.CheckOutTime = r.CheckInTime + 2;
        r.IsCopy = i % 3 == 2;
        std::scoped_lock lock(operationLock);
        doorlock::IssueCardWithRecords(device, store, log, sysOption, clock, r);
        ++done;
      }
    });
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(done) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  std::vector<storetest::TBackendKind> kinds{storetest::TBackendKind::Sqlite};
  if (const char* port = std::getenv("DOORLOCK_TEST_PG_PORT"); port && *port)
    kinds.push_back(storetest::TBackendKind::Postgresql);
  else
    std::printf("PostgreSQL skipped: DOORLOCK_TEST_PG_PORT is not set\n");
  std::printf("%-12s %8s %14s\n", "database", "callers", "card issues/s");
  for (const auto kind : kinds)
    for (const int callers : {1, 4})
      std::printf("%-12s %8d %14.1f\n", storetest::Name(kind).c_str(), callers,
                  Measure(kind, callers, seconds));
  return 0;
}
