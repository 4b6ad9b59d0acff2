// What the card-issue intent costs. With both database options on (UseNativeDoorlockDb and
// SaveDoorlockRecord), on SQLite in a temporary folder and an encoder that answers at once, times
// one card issue each way, taking turns so that the disk's moods fall on both alike:
//   with intent     IssueCardWithRecords as the program runs it (the intent's line flushed
//                   before the encoder, the settle line after the records);
//   without intent  the same store steps without it (CanKeepRecords, the card, SaveCardRecords);
//   intent alone    BeginCardIssue and the settle (SaveCardRecords with no records).
// Prints the median, the 99th percentile and the longest of each, in microseconds.
//
//   build/bench/intent_bench [card issues of each kind, default 2000] [folder, default $TMPDIR]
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

struct TFigures {
  const char* Name;
  std::vector<double> Micros;
};

void Print(TFigures& f) {
  std::sort(f.Micros.begin(), f.Micros.end());
  const auto at = [&](double q) {
    return f.Micros[std::min(f.Micros.size() - 1, static_cast<size_t>(q * static_cast<double>(f.Micros.size())))];
  };
  std::printf("%-16s %8zu %10.1f %10.1f %10.1f\n", f.Name, f.Micros.size(), at(0.5), at(0.99),
              f.Micros.back());
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);  // Qt loads its database driver as a plugin
  const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
  if (argc > 2) ::setenv("TMPDIR", argv[2], 1);
  testsupport::TTempDir dir;
  storetest::TBackend backend(storetest::TBackendKind::Sqlite, dir.Path());
  config::TSysOption sysOption(dir / "Option.ini");
  sysOption.UseNativeDoorlockDb = true;
  sysOption.SaveDoorlockRecord = true;
  config::TLogFile log(dir / "bench.LOG", sysOption);
  doorlock::TDoorlockRecordManager store(backend.Settings(), log);
  storetest::TInstantDevice device;
  const platform::TClock clock = platform::SystemClock();

  const auto request = [&](int i) {
    doorlock::TCardIssueRequest r;
    r.RegisterId = "R" + std::to_string(i);
    r.RoomBuildingCode = "00";
    r.RoomFloorCode = "01";
    r.RoomNo = std::to_string(100 + i % 50);
    r.GuestName = "Guest";
    r.CheckInTime = platform::Now(clock);
    r.CheckOutTime = r.CheckInTime + 2;
    return r;
  };
  const auto intentOf = [&](const doorlock::TCardIssueRequest& r) {
    doorlock::TCardIntent intent;
    intent.RoomKey = r.RoomBuildingCode + r.RoomFloorCode + r.RoomNo;
    intent.RoomNo = r.RoomNo;
    intent.RegisterId = r.RegisterId;
    intent.GuestName = r.GuestName;
    intent.StartTime = intent.CheckInTime = r.CheckInTime;
    intent.CheckOutTime = r.CheckOutTime;
    intent.KeepsRoom = intent.KeepsRecord = true;
    intent.At = platform::Now(clock);
    return intent;
  };

  TFigures with{"with intent", {}}, without{"without intent", {}}, alone{"intent alone", {}};
  const std::function<void(int)> kinds[] = {
      [&](int i) { doorlock::IssueCardWithRecords(device, store, log, sysOption, clock, request(i)); },
      [&](int i) {
        const auto r = request(i);
        const auto intent = intentOf(r);
        const auto room = store.LockRoom(intent.RoomKey, TClock::time_point::max());
        if (!store.CanKeepRecords(intent.Records(INT64_MIN, true, intent.At))) return;
        std::int64_t cardNo = 0;
        const bool written = device.IssueCard(r.RegisterId, r.RoomBuildingCode, r.RoomFloorCode,
                                              r.RoomNo, r.GuestName, r.CheckInTime, r.CheckInTime,
                                              r.CheckOutTime, r.CheckOutTime, false, cardNo);
        store.SaveCardRecords(intent.Records(cardNo, written, platform::Now(clock)));
      },
      [&](int i) {
        const auto intent = intentOf(request(i));
        if (const auto id = store.BeginCardIssue(intent)) store.SaveCardRecords({}, *id);
      },
  };
  TFigures* figures[] = {&with, &without, &alone};
  for (int i = 0; i < count; ++i)
    for (int k = 0; k < 3; ++k) {
      const int kind = (i + k) % 3;  // each kind first in turn
      const auto start = TClock::now();
      kinds[kind](i);
      figures[kind]->Micros.push_back(
          std::chrono::duration<double, std::micro>(TClock::now() - start).count());
    }
  std::printf("SQLite in %s, %d of each\n", dir.Path().c_str(), count);
  std::printf("%-16s %8s %10s %10s %10s\n", "", "count", "median us", "p99 us", "max us");
  for (auto* f : figures) Print(*f);
  return 0;
}
