// Writing a card with its records, on an SQLite store in a temporary folder.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "CardIssue.h"
#include "DoorlockRecordManagerUnit.h"
#include "DoorlockTestSupport.h"
#include "StoreTestSupport.h"
#include "T307V9DoorlockUnit.h"
#include "TestSupport.h"

using platform::TDateTime;
using testsupport::At;
using testsupport::TFakeDevice;

// A card must not end before it begins: one that would is refused before the encoder, whether
// the PMS sent the times in the wrong order or a delay setting pushed the start past the end. A
// check-out in the start's own second is a day use and is written (the encoder makes it a card
// of one day), also when the start comes from a clock that reads part of a second.
TEST(CardTimes, ACardIsWrittenUnlessItEndsBeforeItBegins) {
  struct Case {
    const char* name;
    bool native;
    int delayMinutes;
    TDateTime checkIn, checkOut;
    const char* logged;  // nullptr: written
  } cases[] = {
      {"check-out before check-in", false, 0, At(2027, 1, 5, 12, 0), At(2026, 1, 7, 12, 0),
       "房间(01)的卡片开始时间 2027-01-05 12:00:00 晚于结束时间 2026-01-07 12:00:00，不发卡"},
      {"check-out a second before check-in", false, 0, At(2026, 12, 16, 12, 0, 1), At(2026, 12, 16, 12, 0),
       "房间(01)的卡片开始时间 2026-12-16 12:00:01 晚于结束时间 2026-12-16 12:00:00，不发卡"},
      {"check-out at check-in, a day use", false, 0, At(2026, 12, 16, 12, 0), At(2026, 12, 16, 12, 0), nullptr},
      {"check-out in the second the clock starts the card", true, 0, At(2026, 12, 16, 9, 0),
       At(2026, 12, 16, 10, 0), nullptr},
      {"a delay that starts the card two years ahead", true, -1000000, At(2026, 12, 16, 9, 30),
       At(2026, 12, 18, 12, 0),
       "房间(01)离店时间 2026-12-18 12:00:00 早于卡片开始时间 2028-11-09 20:40:00，住宿已结束，不发卡"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TTempDir dir;
    storetest::TBackend backend(storetest::TBackendKind::Sqlite, dir.Path());
    config::TSysOption sysOption(dir / "Option.ini");
    sysOption.UseNativeDoorlockDb = c.native;
    sysOption.DelayMinutes = c.delayMinutes;
    config::TLogFile log(dir / "test.LOG", sysOption);
    TFakeDevice device;
    const platform::TClock clock = [] {
      return testsupport::ClockAt(2026, 12, 16, 10, 0) + std::chrono::milliseconds(400);
    };
    doorlock::TDoorlockRecordManager store(backend.Settings(), log);
    auto r = testsupport::CardRequest(false);
    r.CheckInTime = c.checkIn;
    r.CheckOutTime = c.checkOut;
    const bool written = doorlock::IssueCardWithRecords(device, store, log, sysOption, clock, r).Success;
    EXPECT_EQ(written, c.logged == nullptr);
    EXPECT_EQ(device.Calls, written ? 1 : 0);
    if (written) {
      EXPECT_EQ(doorlock::CardDays(device.Start, device.End), 1);
      continue;
    }
    EXPECT_EQ(testsupport::LogLines(log.FileName), std::vector<std::string>{c.logged});
  }
}
