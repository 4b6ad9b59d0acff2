// What holding a room across front desks adds to a card issue on PostgreSQL over loopback: the
// room taken and released within the program only, and across the desks (the advisory lock on the
// store's connection, two more statements), timed one hold at a time. The two set-ups take turns,
// a run of each per round; every figure is the median over the rounds of that run's median or
// 99th percentile. For scale, a whole card issue with the room's time and records (an encoder
// that answers at once) is timed in the same rounds.
//
//   DOORLOCK_TEST_PG_PORT=<port> build/bench/room_hold_bench [rounds, default 7] [holds per run, default 2000]
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "CardIssue.h"
#include "StoreTestSupport.h"
#include "TestSupport.h"

namespace {

using TClock = std::chrono::steady_clock;

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}
double Median(std::vector<double> v) { return Percentile(std::move(v), 0.5); }

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  const int holds = argc > 2 ? std::atoi(argv[2]) : 2000;
  if (const char* port = std::getenv("DOORLOCK_TEST_PG_PORT"); !port || !*port) {
    std::fprintf(stderr, "DOORLOCK_TEST_PG_PORT is not set (scripts/pg-test-cluster.sh starts a cluster)\n");
    return 2;
  }
  testsupport::TTempDir dir;
  storetest::TBackend backend(storetest::TBackendKind::Postgresql, dir.Path());
  config::TSysOption sysOption(dir / "Option.ini");
  sysOption.UseNativeDoorlockDb = true;
  sysOption.SaveDoorlockRecord = true;
  config::TLogFile log(dir / "bench.LOG", sysOption);
  doorlock::TDoorlockRecordManager store(backend.Settings(), log);
  storetest::TInstantDevice device;
  const platform::TClock clock = platform::SystemClock();

  // Per set-up, each round's median and p99 in microseconds.
  const std::vector<std::string> setups{"program only", "across desks", "card issue"};
  std::map<std::string, std::vector<double>> medians, p99s;
  long issued = 0;
  for (int round = 0; round < rounds; ++round) {
    for (const auto& setup : setups) {
      std::vector<double> samples;
      samples.reserve(static_cast<size_t>(holds));
      for (int i = 0; i < holds; ++i) {
        const std::string room = std::to_string(i % 100);
        const auto start = TClock::now();
        if (setup == "card issue") {
          doorlock::TCardIssueRequest r;
          r.RegisterId = "R" + std::to_string(++issued);
          r.RoomBuildingCode = "00";
          r.RoomFloorCode = "01";
          r.RoomNo = room;
          r.GuestName = "Guest";
          r.CheckInTime = platform::Now(clock);
          r.CheckOutTime = r.CheckInTime + 2;
          doorlock::IssueCardWithRecords(device, store, log, sysOption, clock, r);
        } else {
          const auto held = store.LockRoom("0001" + room, TClock::now() + std::chrono::seconds(5),
                                           setup == "across desks");
          if (!held) std::fprintf(stderr, "room %s not held\n", room.c_str());
        }
        samples.push_back(std::chrono::duration<double, std::micro>(TClock::now() - start).count());
      }
      medians[setup].push_back(Median(samples));
      p99s[setup].push_back(Percentile(samples, 0.99));
    }
  }
  std::printf("PostgreSQL on loopback, %d rounds of %d holds per set-up, taking turns; medians of the rounds\n",
              rounds, holds);
  std::printf("%-28s %12s %12s\n", "", "median_us", "p99_us");
  for (const auto& setup : setups)
    std::printf("%-28s %12.1f %12.1f\n", (setup == "card issue" ? "card issue (holds across)"
                                          : "room held, " + setup).c_str(),
                Median(medians[setup]), Median(p99s[setup]));
  std::printf("%-28s %12.1f %12.1f\n", "added by the hold", 
              Median(medians["across desks"]) - Median(medians["program only"]),
              Median(p99s["across desks"]) - Median(p99s["program only"]));
  return 0;
}
