// What the key ledger costs a card issue. On SQLite in a temporary folder, and on PostgreSQL when
// $DOORLOCK_TEST_PG_PORT names a cluster (scripts/pg-test-cluster.sh), with an encoder that answers
// at once and the issue records kept (SaveDoorlockRecord), times in rounds that take turns:
//   without ledger  a new card as the XML listener writes it with no front end naming
//                   reservations (its intent line, the card, its issue record);
//   with ledger     the same card with the key ledger kept (a FIAS link on): the card's key
//                   saved with its records and, on PostgreSQL, its row begun before the encoder;
//   duplicate       a copy of a reservation's key (FIAS KTD), its start read from the ledger.
// Each round times `cards` card issues of each kind; prints the median of the rounds' medians
// and the slowest round's median, in microseconds.
//
//   build/bench/ledger_bench [rounds, default 15] [cards a round, default 100]
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "CardIssue.h"
#include "StoreTestSupport.h"
#include "TestSupport.h"

namespace {

using TClock = std::chrono::steady_clock;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void Run(storetest::TBackendKind kind, int rounds, int cards) {
  testsupport::TTempDir dir;
  storetest::TBackend backend(kind, dir.Path());
  config::TSysOption sysOption(dir / "Option.ini");
  sysOption.SaveDoorlockRecord = true;
  config::TLogFile log(dir / "bench.LOG", sysOption);
  doorlock::TDoorlockRecordManager store(backend.Settings(), log);
  storetest::TInstantDevice device;
  const platform::TClock clock = platform::SystemClock();

  int serial = 0;
  const auto request = [&](bool ledger, bool copy) {
    doorlock::TCardIssueRequest r;
    const int i = copy ? serial % 50 : ++serial;
    r.RegisterId = "R" + std::to_string(i);
    r.RoomNo = std::to_string(100 + i % 50);
    r.GuestName = "Guest";
    r.CheckInTime = platform::Now(clock);
    r.CheckOutTime = r.CheckInTime + 2;
    r.KeepLedger = ledger;
    r.IsCopy = r.CopyNeedsRecord = copy;
    return r;
  };
  struct TKind {
    const char* Name;
    std::function<void()> Issue;
    std::vector<double> Medians;
  } kinds[] = {
      {"without ledger", [&] { doorlock::IssueCardWithRecords(device, store, log, sysOption, clock, request(false, false)); }, {}},
      {"with ledger", [&] { doorlock::IssueCardWithRecords(device, store, log, sysOption, clock, request(true, false)); }, {}},
      {"duplicate", [&] { doorlock::IssueCardWithRecords(device, store, log, sysOption, clock, request(true, true)); }, {}},
  };
  constexpr int Kinds = sizeof kinds / sizeof kinds[0];
  for (int i = 0; i < 60; ++i) kinds[1].Issue();  // keys for the duplicates to copy
  for (int round = 0; round < rounds; ++round)
    for (int k = 0; k < Kinds; ++k) {
      TKind& kind = kinds[(round + k) % Kinds];  // each kind first in turn
      std::vector<double> micros;
      for (int c = 0; c < cards; ++c) {
        const auto start = TClock::now();
        kind.Issue();
        micros.push_back(std::chrono::duration<double, std::micro>(TClock::now() - start).count());
      }
      kind.Medians.push_back(Median(micros));
    }
  std::printf("%s: %d rounds of %d cards of each kind\n", storetest::Name(kind).c_str(), rounds, cards);
  std::printf("%-16s %18s %22s\n", "", "median us", "slowest round us");
  for (auto& k : kinds)
    std::printf("%-16s %18.1f %22.1f\n", k.Name, Median(k.Medians),
                *std::max_element(k.Medians.begin(), k.Medians.end()));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);  // Qt loads its database drivers as plugins
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  const int cards = argc > 2 ? std::atoi(argv[2]) : 100;
  Run(storetest::TBackendKind::Sqlite, rounds, cards);
  if (storetest::PostgresqlMissing())
    std::printf("PostgreSQL: skipped (%s)\n", storetest::PostgresqlMissing()->c_str());
  else
    Run(storetest::TBackendKind::Postgresql, rounds, cards);
  return 0;
}
