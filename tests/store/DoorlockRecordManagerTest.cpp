#include <gtest/gtest.h>

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <functional>
#include <cstdlib>
#include <ctime>
#include <chrono>
#include <stdexcept>
#include <utility>

#include "CardIssue.h"
#include "DoorlockRecordManagerUnit.h"
#include "DoorlockTestSupport.h"
#include "Gbk.h"
#include "StoreTestSupport.h"
#include "TestSupport.h"

using doorlock::TCardIssueRequest;
using platform::TDateTime;
using testsupport::At;
using testsupport::TFakeDevice;

namespace {

struct StoreFixture : ::testing::TestWithParam<storetest::TBackendKind> {
  testsupport::TTempDir dir;
  storetest::TBackend backend{GetParam(), dir.Path()};
  config::TSysOption sysOption{dir / "Option.ini"};
  config::TLogFile log{dir / "test.LOG", sysOption};
  TFakeDevice device;
  platform::TClock clock = [] { return testsupport::ClockAt(2026, 12, 16, 10, 0); };
  TDateTime now = At(2026, 12, 16, 10, 0);

  void SetUp() override {
    if (const auto why = storetest::PostgresqlMissing(); why && GetParam() == storetest::TBackendKind::Postgresql)
      GTEST_SKIP() << *why;
    sysOption.UseNativeDoorlockDb = true;
    sysOption.SaveDoorlockRecord = true;
    sysOption.DelayMinutes = 15;
  }
  std::vector<std::string> LogLines() { return testsupport::LogLines(log.FileName); }
  static TCardIssueRequest Request(bool copy, const std::string& building = "00") {
    return testsupport::CardRequest(copy, building);
  }
  doorlock::TCardIssueResult Issue(doorlock::TDoorlockRecordManager& store, const TCardIssueRequest& r) {
    return doorlock::IssueCardWithRecords(device, store, log, sysOption, clock, r);
  }
};

// Whether a log line begins with a sentence of its own rather than with a database's or a
// driver's English text, which a front desk could not read.
bool SaysInChineseFirst(const std::string& line) {
  return !line.empty() && static_cast<unsigned char>(line.front()) >= 0x80;
}

const std::string T0945 = "2026-12-16T09:45:00";  // now less DelayMinutes
const std::string RecordColumns =
    "RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, CheckOutTime, IsCopy, "
    "GuestName, OpratingTime";

}  // namespace

TEST_P(StoreFixture, FirstNewCardAddsTheRoomAndRecordsTheIssue) {
  doorlock::TDoorlockRecordManager store(backend.Settings(), log);
  const auto result = Issue(store, Request(false));
  EXPECT_TRUE(result.Success);
  EXPECT_EQ(result.CardNo, 4242);
  EXPECT_EQ(device.Start, At(2026, 12, 16, 9, 45));
  EXPECT_EQ(device.End, At(2026, 12, 18, 12, 0));
  EXPECT_EQ(LogLines(), std::vector<std::string>{"新建房间000101"});
  EXPECT_EQ(backend.Rows("select RoomNo, LastCheckInTime from T_Room"),
            (storetest::TRows{{"000101", T0945}}));
  EXPECT_EQ(backend.Rows("select " + RecordColumns + " from T_IssueCardRecord"),
            (storetest::TRows{{"REG-1", "4242", "000101", "1", T0945, "2026-12-16T09:30:00",
                               "2026-12-18T12:00:00", "0", "张三", "2026-12-16T10:00:00"}}));

  // The second new card for the room updates its time instead of adding it.
  clock = [] { return testsupport::ClockAt(2026, 12, 17, 8, 0); };
  Issue(store, Request(false));
  EXPECT_EQ(backend.Rows("select RoomNo, LastCheckInTime from T_Room"),
            (storetest::TRows{{"000101", "2026-12-17T07:45:00"}}));
  EXPECT_EQ(LogLines().size(), 1u);
}

TEST_P(StoreFixture, CopyCardCarriesTheRecordedTimeAndChangesNothing) {
  doorlock::TDoorlockRecordManager store(backend.Settings(), log);
  store.InsertRoom("000101", At(2026, 12, 15, 14, 35));
  const auto result = Issue(store, Request(true));
  EXPECT_EQ(device.Start, At(2026, 12, 15, 14, 35));
  EXPECT_EQ(result.StartTime, At(2026, 12, 15, 14, 35));
  EXPECT_EQ(backend.Rows("select RoomNo, LastCheckInTime from T_Room"),
            (storetest::TRows{{"000101", "2026-12-15T14:35:00"}}));
  EXPECT_EQ(backend.Rows("select IsCopy, LastCheckInTime from T_IssueCardRecord"),
            (storetest::TRows{{"1", "2026-12-15T14:35:00"}}));
}

TEST_P(StoreFixture, CopyCardForAnUnknownRoomAddsItBeforeTheCardIsWritten) {
  doorlock::TDoorlockRecordManager store(backend.Settings(), log);
  device.Succeed = false;
  device.OnIssue = [&] {
    EXPECT_EQ(backend.Rows("select RoomNo, LastCheckInTime from T_Room"),
              (storetest::TRows{{"000101", T0945}}));
  };
  const auto result = Issue(store, Request(true));
  EXPECT_FALSE(result.Success);
  EXPECT_EQ(device.Calls, 1);
  EXPECT_EQ(device.Start, At(2026, 12, 16, 9, 45));
  // The encoder failed: the record is still saved, with card number 0.
  EXPECT_EQ(backend.Rows("select CardNo, IsCopy from T_IssueCardRecord"),
            (storetest::TRows{{"0", "1"}}));
}

TEST_P(StoreFixture, AFailedNewCardLeavesTheRoomAlone) {
  doorlock::TDoorlockRecordManager store(backend.Settings(), log);
  device.Succeed = false;
  Issue(store, Request(false));
  EXPECT_TRUE(backend.Rows("select RoomNo from T_Room").empty());
  EXPECT_EQ(backend.Rows("select CardNo from T_IssueCardRecord"), (storetest::TRows{{"0"}}));
}

TEST_P(StoreFixture, WithoutTheNativeDatabaseTheRequestTimeIsUsed) {
  sysOption.UseNativeDoorlockDb = false;
  doorlock::TDoorlockRecordManager store(backend.Settings(), log);
  Issue(store, Request(true));
  EXPECT_EQ(device.Start, At(2026, 12, 16, 9, 30));
  EXPECT_TRUE(backend.Rows("select RoomNo from T_Room").empty());
  EXPECT_EQ(backend.Rows("select RoomNo, LastCheckInTime, CheckInTime from T_IssueCardRecord"),
            (storetest::TRows{{"000101", "2026-12-16T09:30:00", "2026-12-16T09:30:00"}}));
}

TEST_P(StoreFixture, QuotesInTheRoomKeyAreJustText) {
  doorlock::TDoorlockRecordManager store(backend.Settings(), log);
  const std::string building = "A'; drop table T_Room; --";
  Issue(store, Request(false, building));
  EXPECT_EQ(store.GetLastCheckInTime(building + "0101"), At(2026, 12, 16, 9, 45));
  Issue(store, Request(true, building));
  EXPECT_EQ(device.Start, At(2026, 12, 16, 9, 45));
  EXPECT_EQ(backend.Rows("select RoomNo from T_Room"), (storetest::TRows{{building + "0101"}}));
}

TEST_P(StoreFixture, ARoomRowWithoutATimeReadsAsZero) {
  doorlock::TDoorlockRecordManager store(backend.Settings(), log);
  backend.Execute("insert into T_Room(RoomNo) values('000101')");
  EXPECT_EQ(store.GetLastCheckInTime("000101"), 0);
  EXPECT_EQ(store.GetLastCheckInTime("nowhere"), 0);
  // The copy card then tries to add the room a second time; the key refuses it and says so.
  Issue(store, Request(true));
  EXPECT_EQ(device.Start, At(2026, 12, 16, 9, 45));
  const auto lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find("新建房间"), std::string::npos);
}

TEST_P(StoreFixture, AnUnreachableStoreRefusesCopiesAndKeepsRecordsUntilItIsBack) {
  {
    doorlock::TDoorlockRecordManager store(backend.Unreachable(), log);
    EXPECT_FALSE(Issue(store, Request(true)).Success);  // no room time to copy: refused
    EXPECT_EQ(device.Calls, 0);
    EXPECT_TRUE(Issue(store, Request(false)).Success);  // a new card needs no stored time
    EXPECT_EQ(device.Calls, 1);
    const auto lines = LogLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "房间(01)的上次发卡时间无法从数据库读取，不发复制卡，请稍后重试"),
              lines.end());
    EXPECT_NE(lines.back().find("（共 2 条待存）"), std::string::npos) << lines.back();
  }
  for (int start = 0; start < 2; ++start) {  // the second start finds nothing left to save
    doorlock::TDoorlockRecordManager store(backend.Settings(), log);
    EXPECT_FALSE(std::filesystem::exists(dir / "PendingRecords.jsonl"));
  }
  EXPECT_EQ(LogLines().back(), "待存记录已全部存入数据库: 2 条");
  EXPECT_EQ(backend.Rows("select RoomNo, LastCheckInTime from T_Room"),
            (storetest::TRows{{"000101", T0945}}));
  EXPECT_EQ(backend.Rows("select CardNo, IsCopy from T_IssueCardRecord order by CardNo"),
            (storetest::TRows{{"0", "1"}, {"4242", "0"}}));
}

TEST_P(StoreFixture, BothOptionsOffNeverTouchTheStore) {
  sysOption.UseNativeDoorlockDb = false;
  sysOption.SaveDoorlockRecord = false;
  doorlock::TDoorlockRecordManager store(backend.Unreachable(), log);
  Issue(store, Request(false));
  Issue(store, Request(true));
  const auto lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);  // only the start-up error
  EXPECT_TRUE(SaysInChineseFirst(lines[0])) << lines[0];
}

// The key ledger: each card's room and reservation, so that a copy carries its own guest's
// start. Guest A (REG-A) arrived yesterday; tomorrow's guest B's key is made in advance.
TEST_P(StoreFixture, ACopyCarriesItsOwnGuestsStartWhateverKeyWasMadeInAdvance) {
  struct Case {
    const char* name;
    bool native;           // UseNativeDoorlockDb: A's start is now less DelayMinutes
    bool byReservation;    // a copy of REG-A's key (FIAS duplicate), else of the room's (XML)
    TDateTime aStart;      // A's card
  } cases[] = {
      {"a duplicate of A's key, times kept", true, true, At(2026, 12, 16, 9, 45)},
      {"a duplicate of A's key, times not kept", false, true, At(2026, 12, 15, 14, 0)},
      {"a copy of the room's key", true, false, At(2026, 12, 16, 9, 45)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend.Execute("delete from T_KeyLedger");
    backend.Execute("delete from T_Room");
    sysOption.UseNativeDoorlockDb = c.native;
    doorlock::TDoorlockRecordManager store(backend.Settings(), log);
    auto a = Request(false);
    a.KeepLedger = true;
    a.RegisterId = "REG-A";
    a.CheckInTime = At(2026, 12, 15, 14, 0);
    ASSERT_TRUE(Issue(store, a).Success);
    auto b = a;
    b.RegisterId = "REG-B";
    b.CheckInTime = b.StartNotBefore = At(2026, 12, 17, 0, 0);
    b.CheckOutTime = At(2026, 12, 19, 12, 0);
    ASSERT_TRUE(Issue(store, b).Success);
    EXPECT_EQ(device.Start, At(2026, 12, 17, 0, 0));
    auto copy = a;
    copy.IsCopy = true;
    copy.CopyNeedsRecord = c.byReservation;
    copy.CheckInTime = now;
    copy.CheckOutTime = c.byReservation ? 0 : a.CheckOutTime;  // a duplicate without GD
    const auto result = Issue(store, copy);
    EXPECT_TRUE(result.Success) << result.Refusal;
    EXPECT_EQ(device.Start, c.aStart);
    EXPECT_EQ(device.End, a.CheckOutTime);
    // The advance key never became the room's time.
    if (c.native) {
      EXPECT_EQ(backend.Rows("select LastCheckInTime from T_Room"), (storetest::TRows{{T0945}}));
    }
  }
}

TEST_P(StoreFixture, ADuplicateOfAReservationWithoutAKeyIsRefusedAndALaterEndIsKept) {
  sysOption.UseNativeDoorlockDb = false;
  doorlock::TDoorlockRecordManager store(backend.Settings(), log);
  auto copy = Request(true);
  copy.KeepLedger = copy.CopyNeedsRecord = true;
  const auto refused = Issue(store, copy);
  EXPECT_TRUE(refused.Unprocessable);
  EXPECT_EQ(device.Calls, 0);
  EXPECT_EQ(LogLines().back(), "房间(01)没有预订 REG-1 已发新卡的记录，不发复制卡，请制作新卡");

  auto key = Request(false);
  key.KeepLedger = true;
  ASSERT_TRUE(Issue(store, key).Success);
  copy.CheckOutTime = At(2026, 12, 20, 12, 0);  // the stay was extended
  ASSERT_TRUE(Issue(store, copy).Success);
  EXPECT_EQ(device.Start, key.CheckInTime);
  EXPECT_EQ(device.End, At(2026, 12, 20, 12, 0));
  EXPECT_EQ(backend.Rows("select RegisterId, CardNo, IsCopy, Written from T_KeyLedger order by IsCopy"),
            (storetest::TRows{{"REG-1", "4242", "0", "1"}, {"REG-1", "4242", "1", "1"}}));
  EXPECT_EQ(store.ReservationsOfCard("000101", "4242"), std::vector<std::string>{"REG-1"});
  EXPECT_EQ(store.ReservationsOfCard("000101", "1"), std::vector<std::string>{});
}

// Records saved late (another desk's, a program restarted after it was killed, the pending
// journal after an outage) never turn the room's time or a reservation's key back.
TEST_P(StoreFixture, RecordsSavedLateNeverTurnTheRoomsTimeBack) {
  doorlock::TDoorlockRecordManager store(backend.Settings(), log);
  const auto card = [](const std::string& id, const std::string& reservation, TDateTime start,
                       TDateTime issued) {
    doorlock::TCardIntent intent;
    intent.RoomKey = "000101";
    intent.RegisterId = reservation;
    intent.StartTime = intent.CheckInTime = start;
    intent.CheckOutTime = At(2026, 12, 18, 12, 0);
    intent.KeepsRoom = intent.KeepsKey = true;
    intent.At = issued;
    return std::pair{intent.Records(4242, true, issued), id};
  };
  const auto [newer, newerId] = card("b", "REG-B", At(2026, 12, 16, 9, 0), At(2026, 12, 16, 9, 5));
  const auto [older, olderId] = card("a", "REG-A", At(2026, 12, 15, 14, 0), At(2026, 12, 15, 14, 5));
  ASSERT_TRUE(store.SaveCardRecords(newer, newerId));
  ASSERT_TRUE(store.SaveCardRecords(older, olderId));
  EXPECT_EQ(backend.Rows("select LastCheckInTime from T_Room"), (storetest::TRows{{"2026-12-16T09:00:00"}}));
  EXPECT_EQ(LogLines().back(), "房间 000101 已有更晚开始制作的新卡，本条较晚保存的记录不改变房间的发卡时间");
  const auto room = store.NewestKey("000101", "", now);
  ASSERT_TRUE(room.Key);
  EXPECT_EQ(room.Key->RegisterId, "REG-B");
  const auto a = store.NewestKey("000101", "REG-A", now);
  ASSERT_TRUE(a.Key);
  EXPECT_EQ(a.Key->StartTime, At(2026, 12, 15, 14, 0));
}

// A database that has no key ledger and may not make one (an older shared database whose desks
// may not create tables; here a view in its place): the cards and their records go on as before
// the ledger, and the log says why copies and check-outs are not checked by reservation.
TEST_P(StoreFixture, WithoutAKeyLedgerCardsAndRecordsGoOnAsBefore) {
  backend.Execute("drop table T_KeyLedger");
  backend.Execute("create view T_KeyLedger as select RoomNo from T_Room");
  doorlock::TDoorlockRecordManager store(backend.Settings(), log);
  auto fresh = Request(false);
  fresh.KeepLedger = true;
  ASSERT_TRUE(Issue(store, fresh).Success);
  auto copy = Request(true);
  copy.KeepLedger = copy.CopyNeedsRecord = true;
  ASSERT_TRUE(Issue(store, copy).Success);
  EXPECT_EQ(device.Start, At(2026, 12, 16, 9, 45));  // the room's time
  EXPECT_FALSE(std::filesystem::exists(dir / "PendingRecords.jsonl") &&
               store.PendingCount() > 0);
  EXPECT_EQ(backend.Rows("select LastCheckInTime from T_Room"), (storetest::TRows{{T0945}}));
  EXPECT_EQ(backend.Rows("select IsCopy from T_IssueCardRecord order by IsCopy"), (storetest::TRows{{"0"}, {"1"}}));
  EXPECT_EQ(store.ReservationsOfCard("000101", "4242"), std::vector<std::string>{});
  const auto lines = LogLines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
              return line.rfind("数据库中无法建立钥匙账本（表 T_KeyLedger）", 0) == 0;
            }),
            1);
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreFixture,
                         ::testing::Values(storetest::TBackendKind::Sqlite,
                                           storetest::TBackendKind::Postgresql,
                                           storetest::TBackendKind::OdbcSqlite),
                         [](const auto& info) { return storetest::Name(info.param); });

// The ways an SQLite store fails under a running program, each undone again.
TEST(SqliteStoreFailure, CopiesRefusedRecordsPendingThenSavedOnceInOrder) {
  struct Case {
    const char* name;
    std::function<void(storetest::TBackend&, const std::filesystem::path&)> breakIt, mendIt;
  } cases[] = {
      {"exclusive lock held by another connection",
       [](storetest::TBackend& b, const std::filesystem::path&) { b.Execute("begin exclusive"); },
       [](storetest::TBackend& b, const std::filesystem::path&) { b.Execute("commit"); }},
      {"file removed",
       [](storetest::TBackend&, const std::filesystem::path& f) { std::filesystem::rename(f, f.string() + ".away"); },
       [](storetest::TBackend&, const std::filesystem::path& f) { std::filesystem::rename(f.string() + ".away", f); }},
      {"file corrupted",
       [](storetest::TBackend&, const std::filesystem::path& f) {
         std::filesystem::copy_file(f, f.string() + ".good");
         testsupport::WriteFile(f, std::string(std::filesystem::file_size(f), 'x'));
       },
       [](storetest::TBackend&, const std::filesystem::path& f) {
         testsupport::WriteFile(f, testsupport::ReadFile(f.string() + ".good"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TTempDir dir;
    storetest::TBackend backend(storetest::TBackendKind::Sqlite, dir.Path());
    config::TSysOption sysOption(dir / "Option.ini");
    sysOption.UseNativeDoorlockDb = true;
    sysOption.SaveDoorlockRecord = true;
    config::TLogFile log(dir / "test.LOG", sysOption);
    log.EchoFailures(true, true);  // a service's journal
    testing::internal::CaptureStderr();
    TFakeDevice device;
    int minute = 0;  // every card a minute later, so the records show their order
    const platform::TClock clock = [&] { return testsupport::ClockAt(2026, 12, 16, 10, minute); };
    auto settings = backend.Settings();
    settings.ConnectOptions = "QSQLITE_BUSY_TIMEOUT=50";
    doorlock::TDoorlockRecordManager store(settings, log);
    const auto issue = [&](bool copy) {
      ++minute;
      auto r = StoreFixture::Request(copy);
      r.CheckOutTime = At(2026, 12, 20, 12, 0);
      return doorlock::IssueCardWithRecords(device, store, log, sysOption, clock, r);
    };

    EXPECT_TRUE(issue(false).Success);
    c.breakIt(backend, dir / "Client.db");
    EXPECT_FALSE(issue(true).Success);
    EXPECT_EQ(device.Calls, 1);  // the copy never reached the encoder
    EXPECT_TRUE(issue(false).Success);
    EXPECT_EQ(testsupport::LogLines(log.FileName).back().find("数据库无法保存本次发卡记录"), 0u);
    // Every failure is logged with the database's own reason, never as a statement gone wrong,
    // after a sentence that says what failed.
    for (const auto& line : testsupport::LogLines(log.FileName)) {
      EXPECT_EQ(line.find("Parameter count mismatch"), std::string::npos) << line;
      EXPECT_TRUE(SaysInChineseFirst(line)) << line;
    }
    c.mendIt(backend, dir / "Client.db");
    EXPECT_TRUE(issue(true).Success);  // the pending room time comes first, then the copy reads it
    EXPECT_EQ(device.Start, At(2026, 12, 16, 10, 3));
    EXPECT_TRUE(store.SavePending());  // the store thread's own work, awaited here
    EXPECT_FALSE(std::filesystem::exists(dir / "PendingRecords.jsonl"));
    // The journal tells of the recovery as well as of the failure, at notice priority; the log
    // file has the same lines without it.
    const std::string journal = testing::internal::GetCapturedStderr();
    const auto lines = testsupport::LogLines(log.FileName);
    for (const std::string said : {"数据库已恢复，发卡记录重新存入数据库", "待存记录已全部存入数据库: "}) {
      EXPECT_NE(journal.find("<5>" + said), std::string::npos) << said << "\n" << journal;
      EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.rfind(said, 0) == 0; }),
                lines.end())
          << said;
    }
    EXPECT_NE(journal.find("<3>"), std::string::npos) << "the failure before it";
    EXPECT_EQ(backend.Rows("select RoomNo, LastCheckInTime from T_Room"),
              (storetest::TRows{{"000101", "2026-12-16T10:03:00"}}));
    EXPECT_EQ(backend.Rows("select CardNo, IsCopy, OpratingTime from T_IssueCardRecord order by Id"),
              (storetest::TRows{{"4242", "0", "2026-12-16T10:01:00"},
                                {"0", "1", "2026-12-16T10:02:00"},
                                {"4242", "0", "2026-12-16T10:03:00"},
                                {"4242", "1", "2026-12-16T10:04:00"}}));
  }
}

// Times are kept as the card carries them, also where the local clock skips an hour: in a zone
// with daylight saving, 2026-03-29 02:30 does not exist as a local time, yet a request may carry
// it. A record that waits in the pending file while the store is locked is saved with it.
TEST(SqliteStoreFailure, APendingTimeInTheHourThatDaylightSavingSkipsIsSavedAsItCame) {
  const char* const oldZone = std::getenv("TZ");
  const std::string saved = oldZone ? oldZone : "";
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ::tzset();
  {
    testsupport::TTempDir dir;
    storetest::TBackend backend(storetest::TBackendKind::Sqlite, dir.Path());
    config::TSysOption sysOption(dir / "Option.ini");
    sysOption.SaveDoorlockRecord = true;
    config::TLogFile log(dir / "test.LOG", sysOption);
    TFakeDevice device;
    const platform::TClock clock = [] { return testsupport::ClockAt(2026, 3, 30, 10, 0); };
    auto settings = backend.Settings();
    settings.ConnectOptions = "QSQLITE_BUSY_TIMEOUT=50";
    doorlock::TDoorlockRecordManager store(settings, log);
    auto r = StoreFixture::Request(false);
    r.CheckInTime = At(2026, 3, 29, 2, 30);
    r.CheckOutTime = At(2026, 3, 30, 12, 0);
    backend.Execute("begin exclusive");
    EXPECT_TRUE(doorlock::IssueCardWithRecords(device, store, log, sysOption, clock, r).Success);
    backend.Execute("commit");
    EXPECT_TRUE(std::filesystem::exists(dir / "PendingRecords.jsonl"));
    r.RoomNo = "02";
    EXPECT_TRUE(doorlock::IssueCardWithRecords(device, store, log, sysOption, clock, r).Success);
    EXPECT_TRUE(store.SavePending());
    EXPECT_FALSE(std::filesystem::exists(dir / "PendingRecords.jsonl"));
    EXPECT_EQ(backend.Rows("select RoomNo, CheckInTime from T_IssueCardRecord order by Id"),
              (storetest::TRows{{"000101", "2026-03-29T02:30:00.000"}, {"000102", "2026-03-29T02:30:00.000"}}));
  }
  if (oldZone)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

TEST(DatabaseSettings, DefaultsAndRelativeFiles) {
  testsupport::TTempDir dir;
  auto s = doorlock::TDatabaseSettings::Load(dir / "Option.ini", dir.Path());
  EXPECT_EQ(s.Driver, "sqlite");
  EXPECT_EQ(s.DatabaseName, (dir / "Client.db").string());
  testsupport::WriteFile(dir / "Option.ini",
                         "[Database]\r\nDriver=SQLite\r\nDatabaseName=data/desk.db\r\n");
  s = doorlock::TDatabaseSettings::Load(dir / "Option.ini", dir.Path());
  EXPECT_EQ(s.Driver, "sqlite");
  EXPECT_EQ(s.DatabaseName, (dir / "data" / "desk.db").string());
  testsupport::WriteFile(dir / "Option.ini",
                         "[Database]\r\nDriver=postgresql\r\nDatabaseName=hotel\r\nHostName=db1\r\n"
                         "Port=5433\r\nUserName=desk\r\nConnectOptions=service=hotel\r\n");
  s = doorlock::TDatabaseSettings::Load(dir / "Option.ini", dir.Path());
  EXPECT_EQ(s.Driver, "postgresql");
  EXPECT_EQ(s.DatabaseName, "hotel");
  EXPECT_EQ(s.HostName, "db1");
  EXPECT_EQ(s.Port, 5433);
  EXPECT_EQ(s.UserName, "desk");
  EXPECT_EQ(s.ConnectOptions, "service=hotel");
}

TEST(DatabaseSettings, AMissingSqliteFileIsNamedAndNotCreated) {
  testsupport::TTempDir dir;
  config::TSysOption sysOption(dir / "Option.ini");
  config::TLogFile log(dir / "test.LOG", sysOption);
  {
    doorlock::TDoorlockRecordManager store(
        doorlock::TDatabaseSettings::Load(dir / "Option.ini", dir.Path()), log);
    store.InsertRoom("1", 0);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "Client.db"));
  const std::string text = platform::GbkToUtf8(testsupport::ReadFile(log.FileName));
  const std::string line = "数据库文件不存在: " + (dir / "Client.db").string() + "\r\n";
  EXPECT_NE(text.find(line), std::string::npos) << text;
  EXPECT_NE(text.find(line, text.find(line) + 1), std::string::npos);  // and again for InsertRoom
}

namespace {

using TRoomScope = doorlock::TDoorlockRecordManager::TRoomScope;
using std::chrono::steady_clock;
using namespace std::chrono_literals;

// Advisory locks on the test's own database (the cluster serves other tests at the same time).
const std::string AdvisoryLocksSql =
    "select count(*) from pg_locks where locktype = 'advisory' and database = "
    "(select oid from pg_database where datname = current_database())";

// Two front desks on one store database: each its own folder, log and store.
struct TTwoDesks {
  testsupport::TTempDir dir;
  storetest::TBackend backend;
  config::TSysOption sysOption{dir / "Option.ini"};
  config::TLogFile log{dir / "test.LOG", sysOption};
  config::TLogFile otherLog{dir / "other.LOG", sysOption};
  doorlock::TDoorlockRecordManager desk, other;

  explicit TTwoDesks(storetest::TBackendKind kind = storetest::TBackendKind::Postgresql)
      : backend(kind, dir.Path()), desk(backend.Settings(), log), other(backend.Settings(), otherLog) {}
  int AdvisoryLocks() {
    return std::stoi(backend.Rows(AdvisoryLocksSql)[0][0]);
  }
};

}  // namespace

// A card issue on one desk holds its room on the database from its first store step until its
// records are saved, whatever its outcome, and the room is free again afterwards; another desk's
// card for the room waits, one for another room does not.
TEST(StoreRoomHoldAcrossDesks, ACardIssueHoldsItsRoomOnTheDatabaseUntilItsRecordsAreSaved) {
  if (const auto why = storetest::PostgresqlMissing()) GTEST_SKIP() << *why;
  struct Case {
    const char* name;
    bool copy;
    bool succeed;
    bool throws;
    bool encoderCalled;
    size_t records;
  } cases[] = {
      {"new card written", false, true, false, true, 1},
      {"new card the encoder fails", false, false, false, true, 1},
      {"copy written", true, true, false, true, 1},
      {"copy refused: no key recorded", true, true, false, false, 1},
      {"the encoder call throws", false, true, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTwoDesks desks;
    desks.sysOption.UseNativeDoorlockDb = true;
    desks.sysOption.SaveDoorlockRecord = true;
    if (c.copy && c.encoderCalled)
      desks.backend.Execute("insert into T_Room(RoomNo, LastCheckInTime) values('000101', '2026-12-16T08:00:00')");
    TFakeDevice device;
    device.Succeed = c.succeed;
    bool heldDuringWrite = false;
    device.OnIssue = [&] {
      const bool busy = !desks.other.LockRoom("000101", steady_clock::now() + 30ms);
      const bool otherRoomFree = static_cast<bool>(desks.other.LockRoom("000102", steady_clock::now() + 5s));
      heldDuringWrite = busy && otherRoomFree && desks.AdvisoryLocks() == 1;
      if (c.throws) throw std::runtime_error("encoder gone");
    };
    platform::TClock clock = [] { return testsupport::ClockAt(2026, 12, 16, 10, 0); };
    auto request = testsupport::CardRequest(c.copy, "00");
    request.CopyNeedsRecord = c.copy;
    const auto issue = [&] {
      return doorlock::IssueCardWithRecords(device, desks.desk, desks.log, desks.sysOption, clock, request);
    };
    if (c.throws)
      EXPECT_THROW(issue(), std::runtime_error);
    else
      EXPECT_EQ(issue().Success, c.succeed && c.encoderCalled);
    EXPECT_EQ(device.Calls, c.encoderCalled ? 1 : 0);
    EXPECT_EQ(heldDuringWrite, c.encoderCalled);
    EXPECT_EQ(desks.backend.Rows("select CardNo from T_IssueCardRecord").size(), c.records);
    EXPECT_EQ(desks.AdvisoryLocks(), 0);
    // A key begun before the encoder is settled, also when the encoder call throws.
    EXPECT_EQ(desks.backend.Rows("select count(*) from T_KeyLedger where Written is null"),
              (storetest::TRows{{"0"}}));
    const auto room = desks.other.LockRoom("000101", steady_clock::now());
    ASSERT_TRUE(room);
    EXPECT_EQ(room.Scope(), TRoomScope::AllDesks);
  }
}

// How far a room is held: across desks on PostgreSQL, within the program on a store of one
// program or when PostgreSQL is away; within the program in any case.
TEST(StoreRoomHoldAcrossDesks, TheHoldSpansTheDesksOnPostgresqlOnly) {
  if (const auto why = storetest::PostgresqlMissing()) GTEST_SKIP() << *why;
  struct Case {
    const char* name;
    storetest::TBackendKind kind;
    bool reachable;
    bool acrossDesks;
    TRoomScope scope;
  } cases[] = {
      {"PostgreSQL", storetest::TBackendKind::Postgresql, true, true, TRoomScope::AllDesks},
      {"PostgreSQL, asked for this program only", storetest::TBackendKind::Postgresql, true, false,
       TRoomScope::Program},
      {"PostgreSQL away", storetest::TBackendKind::Postgresql, false, true, TRoomScope::Unshared},
      {"SQLite", storetest::TBackendKind::Sqlite, true, true, TRoomScope::Program},
      {"ODBC", storetest::TBackendKind::OdbcSqlite, true, true, TRoomScope::Program},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TTempDir dir;
    storetest::TBackend backend(c.kind, dir.Path());
    config::TSysOption sysOption{dir / "Option.ini"};
    config::TLogFile log{dir / "test.LOG", sysOption};
    doorlock::TDoorlockRecordManager store(c.reachable ? backend.Settings() : backend.Unreachable(), log);
    {
      const auto room = store.LockRoom("000101", steady_clock::now() + 5s, c.acrossDesks);
      ASSERT_TRUE(room);
      EXPECT_EQ(room.Scope(), c.scope);
      EXPECT_FALSE(store.LockRoom("000101", steady_clock::now() + 10ms, c.acrossDesks));
      if (c.kind == storetest::TBackendKind::Postgresql && c.reachable) {
        EXPECT_EQ(backend.Rows(AdvisoryLocksSql),
                  (storetest::TRows{{c.scope == TRoomScope::AllDesks ? "1" : "0"}}));
      }
    }
    EXPECT_TRUE(store.LockRoom("000101", steady_clock::now(), c.acrossDesks));
  }
}

// Desks of different versions must agree on a room's key on the database.
TEST(StoreRoomHoldAcrossDesks, TheRoomsKeyOnTheDatabaseNeverChanges) {
  const std::pair<const char*, std::int64_t> keys[] = {
      {"000101", -1737070408615398087LL},
      {"00010007", 1158388537064669391LL},
      {"", -6501737195790780071LL},
  };
  for (const auto& [room, key] : keys)
    EXPECT_EQ(doorlock::TDoorlockRecordManager::RoomHoldKey(room), key) << room;
  EXPECT_NE(doorlock::TDoorlockRecordManager::RoomHoldKey("000101"),
            doorlock::TDoorlockRecordManager::RoomHoldKey("000102"));
}
