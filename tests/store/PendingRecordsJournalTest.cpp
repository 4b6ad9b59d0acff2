// The pending-records journal under the store: lines it cannot read, saves cut short, a backlog,
// a pending file that is a link, and a full disk.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <fstream>

#include "CardIssue.h"
#include "DoorlockRecordManagerUnit.h"
#include "DoorlockTestSupport.h"
#include "PendingRecordsJournal.h"
#include "StoreTestSupport.h"
#include "TestSupport.h"

using doorlock::TCardRecords;
using doorlock::TPendingRecord;
using testsupport::At;

namespace {

TCardRecords Card(const std::string& registerId, int minute) {
  doorlock::TIssueCardRecord r;
  r.RegisterId = registerId;
  r.CardNo = "4242";
  r.RoomNo = "000101";
  r.LastCheckInTime = At(2026, 12, 16, 9, 45);
  r.CheckInTime = At(2026, 12, 16, 9, 30);
  r.CheckOutTime = At(2026, 12, 18, 12, 0);
  r.GuestName = "张三";
  r.OpratingTime = At(2026, 12, 16, 10, minute);
  return {doorlock::TRoomTime{"000101", At(2026, 12, 16, 9, minute)}, r, std::nullopt};
}

// A journal line as the program writes it; without an id, as an older version wrote it.
std::string Line(const std::string& registerId, int minute, const std::string& id = "") {
  return doorlock::ToPendingLine({id, Card(registerId, minute)});
}

// An intent as a card issue writes it before the encoder is called.
doorlock::TCardIntent Intent(const std::string& registerId, int minute, bool keepsRecord = true) {
  doorlock::TCardIntent i;
  i.Id = "intent-" + registerId;
  i.RoomKey = "000101";
  i.RoomNo = "0101";
  i.RegisterId = registerId;
  i.GuestName = "张三";
  i.StartTime = At(2026, 12, 16, 9, minute);
  i.CheckInTime = At(2026, 12, 16, 9, 30);
  i.CheckOutTime = At(2026, 12, 18, 12, 0);
  i.KeepsRoom = true;
  i.KeepsRecord = keepsRecord;
  i.At = At(2026, 12, 16, 10, minute);
  return i;
}
std::string IntentLine(const std::string& registerId, int minute, bool keepsRecord = true) {
  return doorlock::ToIntentLine(Intent(registerId, minute, keepsRecord));
}
std::string SettleLine(const std::string& registerId) {
  return R"({"Settled":"intent-)" + registerId + R"("})";
}

struct JournalFixture : ::testing::Test {
  testsupport::TTempDir dir;
  storetest::TBackend backend{storetest::TBackendKind::Sqlite, dir.Path()};
  config::TSysOption sysOption{dir / "Option.ini"};
  config::TLogFile log{dir / "test.LOG", sysOption};
  std::filesystem::path pending = dir / "PendingRecords.jsonl";

  doorlock::TDatabaseSettings Settings() {
    auto s = backend.Settings();
    s.ConnectOptions = "QSQLITE_BUSY_TIMEOUT=50";
    return s;
  }
  storetest::TRows RegisterIds() {
    return backend.Rows("select RegisterId from T_IssueCardRecord order by Id");
  }
  bool Logged(const std::string& text) {
    for (const auto& line : testsupport::LogLines(log.FileName))
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
};

}  // namespace

TEST_F(JournalFixture, LinesThatCannotBeReadAreMovedAsideWholeAndTheOthersSaved) {
  const std::string good = R"("CardType":1,"IsCopy":false,"GuestName":"g","RegisterId":"r","CardNo":"1","RoomNo":"1")";
  const std::string times = R"("LastCheckInTime":"2026-12-16T09:45:00.000","CheckInTime":"2026-12-16T09:30:00.000","CheckOutTime":"2026-12-18T12:00:00.000")";
  const std::string bad[] = {
      R"({"Room":5})",
      R"({"Room":{"RoomNo":"1"}})",
      R"({"Room":{"RoomNo":1,"LastCheckInTime":"2026-12-16T09:45:00.000"}})",
      R"({"Room":{"RoomNo":"1","LastCheckInTime":"2026-12-16"}})",
      "{\"Record\":{" + good + "," + times + "}}",  // no OpratingTime
      "{\"Record\":{" + good + "," + times + ",\"OpratingTime\":null}}",
      "{\"Record\":{" + good + "," + times + ",\"OpratingTime\":\"2026-02-30T10:00:00.000\"}}",
      R"({"Id":7,"Room":{"RoomNo":"1","LastCheckInTime":"2026-12-16T09:45:00.000"}})",
      R"({})",
      R"([1,2])",
      R"({"Room":{"RoomNo":"1","LastCheckInTime":"2026-12-1)",  // cut short by a crash
  };
  for (const auto& line : bad) {
    SCOPED_TRACE(line);
    testsupport::TTempDir caseDir;
    storetest::TBackend caseBackend(storetest::TBackendKind::Sqlite, caseDir.Path());
    config::TLogFile caseLog(caseDir / "test.LOG", sysOption);
    const auto file = caseDir / "PendingRecords.jsonl";
    testsupport::WriteFile(file, Line("A", 1, "id-a") + "\n" + line + "\n" + Line("B", 2) + "\n");
    {
      doorlock::TDoorlockRecordManager store(caseBackend.Settings(), caseLog);
    }
    EXPECT_EQ(caseBackend.Rows("select RegisterId from T_IssueCardRecord order by Id"),
              (storetest::TRows{{"A"}, {"B"}}));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(testsupport::ReadFile(caseDir / "PendingRecords.rejected.jsonl"), line + "\n");
    const auto lines = testsupport::LogLines(caseLog.FileName);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("待存文件中的一行无法读取，已移到 "); }),
              1);
  }
}

TEST_F(JournalFixture, ASaveCutShortSavesEveryRecordOnce) {
  // 250 lines: the first batch commits, the second fails part-way on a statement the database
  // refuses; then the program is gone before the file changed (as after SIGKILL), and a new run
  // reads the whole file again.
  std::string lines;
  for (int i = 0; i < 250; ++i) lines += Line("R" + std::to_string(i), i % 60) + "\n";
  testsupport::WriteFile(pending, lines);
  backend.Execute(
      "create trigger refuse before insert on T_IssueCardRecord when new.RegisterId = 'R220' "
      "begin select raise(abort, 'refused'); end");
  {
    doorlock::TDoorlockRecordManager store(Settings(), log);
    EXPECT_EQ(store.PendingCount(), 50u);
  }
  EXPECT_EQ(RegisterIds().size(), 200u);
  EXPECT_TRUE(Logged("待存记录已存入数据库 200 条，仍有 50 条待存"));
  backend.Execute("drop trigger refuse");
  // A rewrite of the journal that a kill cut short leaves its temporary file behind.
  testsupport::WriteFile(dir / "PendingRecords.jsonl.Ab12Cd", "");
  {
    doorlock::TDoorlockRecordManager store(Settings(), log);
    EXPECT_EQ(store.PendingCount(), 0u);
  }
  const auto ids = RegisterIds();
  ASSERT_EQ(ids.size(), 250u);
  for (int i = 0; i < 250; ++i) EXPECT_EQ(ids[i][0], "R" + std::to_string(i));
  EXPECT_FALSE(std::filesystem::exists(pending));
  EXPECT_FALSE(std::filesystem::exists(dir / "PendingRecords.jsonl.Ab12Cd"));
  EXPECT_TRUE(backend.Rows("select Id from T_PendingRecordSaved").empty());
}

TEST_F(JournalFixture, ABacklogIsSavedBehindTheCallersAndANewCardWaitsOnlyForItsOwnLine) {
  constexpr int Backlog = 5000;
  std::string lines;
  for (int i = 0; i < Backlog; ++i) lines += Line("R" + std::to_string(i), i % 60, "id-" + std::to_string(i)) + "\n";
  testsupport::WriteFile(pending, lines);
  backend.Execute("begin exclusive");  // the start-up save fails: the backlog waits
  doorlock::TDoorlockRecordManager store(Settings(), log);
  EXPECT_EQ(store.PendingCount(), static_cast<std::size_t>(Backlog));
  backend.Execute("commit");
  // Not saved straight away but after the backlog, in the journal: the call never waits for it.
  EXPECT_FALSE(store.SaveCardRecords(Card("NEW", 59)));
  // The room's time is the newest pending one, not the database's older one.
  EXPECT_EQ(store.ReadLastCheckInTime("000101"), At(2026, 12, 16, 9, 59));
  EXPECT_TRUE(store.SavePending());
  const auto ids = RegisterIds();
  ASSERT_EQ(ids.size(), static_cast<std::size_t>(Backlog + 1));
  EXPECT_EQ(ids.front()[0], "R0");
  EXPECT_EQ(ids[Backlog - 1][0], "R" + std::to_string(Backlog - 1));
  EXPECT_EQ(ids.back()[0], "NEW");
  EXPECT_FALSE(std::filesystem::exists(pending));
}

TEST_F(JournalFixture, APendingFileThatIsALinkIsNeitherReadNorReplacedAndCardsWithRecordsAreRefused) {
  const auto target = dir / "elsewhere.jsonl";
  testsupport::WriteFile(target, Line("A", 1) + "\n");
  std::filesystem::create_symlink(target, pending);
  doorlock::TDoorlockRecordManager store(Settings(), log);
  EXPECT_TRUE(Logged("是符号链接，程序不读也不写它"));
  EXPECT_FALSE(store.CanKeepRecords(Card("B", 2)));
  EXPECT_TRUE(std::filesystem::is_symlink(pending));
  EXPECT_EQ(testsupport::ReadFile(target), Line("A", 1) + "\n");
  EXPECT_TRUE(RegisterIds().empty());
}

// A full disk under the program folder: every card answered as written has its record kept, in
// the database or in the pending journal; a card whose record could not be kept is never written.
// Needs a file system of the test's own (a small tmpfs), so root.
TEST(FullDisk, NoCardIsWrittenWhoseRecordCannotBeKept) {
  testsupport::TTempDir mountPoint;
  if (::mount("tmpfs", mountPoint.Path().c_str(), "tmpfs", 0, "size=2m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << std::strerror(errno);
  struct TUnmount {
    std::filesystem::path Path;
    ~TUnmount() { ::umount2(Path.c_str(), MNT_DETACH); }
  } unmount{mountPoint.Path()};

  struct TDevice final : doorlock::TBaseDoorlock {
    int Calls = 0;
    bool IssueCard(const std::string&, const std::string&, const std::string&, const std::string&,
                   const std::string&, platform::TDateTime, platform::TDateTime, platform::TDateTime,
                   platform::TDateTime, bool, std::int64_t& CardNo) override {
      CardNo = 4242;
      return ++Calls > 0;
    }
  };
  // Fills what is left of the file system.
  const auto fill = [&](const std::filesystem::path& file) {
    std::ofstream out(file, std::ios::binary);
    const std::string block(4096, 'x');
    while (out.write(block.data(), block.size()) && out.flush()) {
    }
  };
  for (const bool reservedBeforeTheDiskFilled : {true, false}) {
    SCOPED_TRACE(reservedBeforeTheDiskFilled ? "space set aside before" : "disk full from the start");
    const auto folder = mountPoint / (reservedBeforeTheDiskFilled ? "a" : "b");
    std::filesystem::create_directory(folder);
    storetest::TBackend backend(storetest::TBackendKind::Sqlite, folder);
    config::TSysOption sysOption(folder / "Option.ini");
    sysOption.SaveDoorlockRecord = true;
    sysOption.UseNativeDoorlockDb = true;
    config::TLogFile log(folder / "test.LOG", sysOption);
    TDevice device;
    int minute = 0;
    const platform::TClock clock = [&] { return testsupport::ClockAt(2026, 12, 16, 10, minute); };
    doorlock::TDoorlockRecordManager store(backend.Settings(), log);
    const auto issue = [&](int room) {
      ++minute;
      doorlock::TCardIssueRequest r;
      r.RegisterId = "R" + std::to_string(room);
      r.RoomNo = std::to_string(room);
      r.CheckInTime = At(2026, 12, 16, 9, 0);
      r.CheckOutTime = At(2026, 12, 20, 12, 0);
      return doorlock::IssueCardWithRecords(device, store, log, sysOption, clock, r).Success;
    };
    if (reservedBeforeTheDiskFilled) {
      EXPECT_TRUE(store.CanKeepRecords(Card("probe", 0)));
    }
    fill(folder / "filler");
    int answeredWritten = 0;
    testing::internal::CaptureStderr();  // a full disk is said there whatever the log can hold
    for (int room = 1; room <= 40; ++room) answeredWritten += issue(room);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("磁盘已满") != std::string::npos, !reservedBeforeTheDiskFilled) << said;
    EXPECT_EQ(said.find("权限"), std::string::npos) << said;
    EXPECT_EQ(device.Calls, answeredWritten);
    EXPECT_EQ(answeredWritten, reservedBeforeTheDiskFilled ? 40 : 0);

    std::filesystem::remove(folder / "filler");
    EXPECT_TRUE(store.SavePending());
    EXPECT_EQ(backend.Rows("select count(*) from T_IssueCardRecord"),
              (storetest::TRows{{std::to_string(answeredWritten)}}));
  }
}

// What start-up makes of the intents in the journal: an intent settled by its settle line, or by
// its records (a pending line with its id, or its id among the database's saved ids when the
// settle line was lost with the page cache), is never recorded again; one with neither was cut
// off by the end of the program, and its card is recorded with number 0 and a warning.
TEST_F(JournalFixture, AtStartAnIntentWithoutItsRecordsBecomesARecordAndNoOtherDoes) {
  const auto kept = [](const std::string& registerId) {  // its records, kept pending
    auto card = Card(registerId, 7);
    return doorlock::ToPendingLine({"intent-" + registerId, card});
  };
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> savedIds;  // in T_PendingRecordSaved before the start
    storetest::TRows records;           // RegisterId, CardNo saved at the start
    int roomsTimed;                     // rows of T_Room after the start
    int warnings;
  } cases[] = {
      {"settled by its settle line", {IntentLine("A", 1), SettleLine("A")}, {"intent-A"}, {}, 0, 0},
      {"cut off", {IntentLine("A", 1)}, {}, {{"A", "0"}}, 1, 1},
      {"records kept pending, settle line lost", {IntentLine("A", 1), kept("A")}, {}, {{"A", "4242"}}, 1, 0},
      {"records saved, settle line lost", {IntentLine("A", 1)}, {"intent-A"}, {}, 0, 1},
      {"cut off, the room's time only", {IntentLine("A", 1, false)}, {}, {}, 1, 1},
      {"beside a line of an older version",
       {Line("OLD", 1), IntentLine("B", 2), SettleLine("B"), IntentLine("C", 3)},
       {"intent-B"},
       {{"OLD", "4242"}, {"C", "0"}},
       1,
       1},
      {"an intent cut short by a crash", {IntentLine("A", 1).substr(0, 60)}, {}, {}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TTempDir caseDir;
    storetest::TBackend caseBackend(storetest::TBackendKind::Sqlite, caseDir.Path());
    config::TLogFile caseLog(caseDir / "test.LOG", sysOption);
    const auto file = caseDir / "PendingRecords.jsonl";
    std::string text;
    for (const auto& line : c.lines) text += line + "\n";
    testsupport::WriteFile(file, text);
    for (const auto& id : c.savedIds) caseBackend.Execute("insert into T_PendingRecordSaved(Id) values('" + id + "')");
    {
      doorlock::TDoorlockRecordManager store(caseBackend.Settings(), caseLog);
      EXPECT_EQ(store.PendingCount(), 0u);
    }
    EXPECT_EQ(caseBackend.Rows("select RegisterId, CardNo from T_IssueCardRecord order by Id"), c.records);
    EXPECT_EQ(caseBackend.Rows("select count(*) from T_Room"), (storetest::TRows{{std::to_string(c.roomsTimed)}}));
    EXPECT_FALSE(std::filesystem::exists(file));
    // Their file gone, the ids of settled intents are forgotten.
    EXPECT_TRUE(caseBackend.Rows("select Id from T_PendingRecordSaved").empty());
    const auto lines = testsupport::LogLines(caseLog.FileName);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("程序结束时房间(0101)正在发卡，卡片可能已经写入"); }),
              c.warnings);
  }
}

// A card issue's intent is on disk when the encoder is called, and its records carry the
// intent's id: wherever the program ends, the next start finds the card recorded exactly once.
TEST(CardIntent, WhereverTheProgramEndsTheCardIsRecordedOnce) {
  struct TWatchingDevice final : doorlock::TBaseDoorlock {
    std::filesystem::path Journal;
    std::string Seen;  // the journal as the encoder found it
    bool IssueCard(const std::string&, const std::string&, const std::string&, const std::string&,
                   const std::string&, platform::TDateTime, platform::TDateTime, platform::TDateTime,
                   platform::TDateTime, bool, std::int64_t& CardNo) override {
      Seen = testsupport::ReadFile(Journal);
      CardNo = 4242;
      return true;
    }
  };
  enum class TEnd { InTheEncoderCall, AfterTheRecordsWithoutTheSettleLine, AfterTheCardIssue };
  struct Case {
    const char* name;
    TEnd end;
    const char* cardNo;
    bool warned;
  } cases[] = {
      {"in the encoder's call", TEnd::InTheEncoderCall, "0", true},
      {"after the records, the settle line lost", TEnd::AfterTheRecordsWithoutTheSettleLine, "4242", true},
      {"after the card issue", TEnd::AfterTheCardIssue, "4242", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TTempDir dir;
    storetest::TBackend backend(storetest::TBackendKind::Sqlite, dir.Path());
    config::TSysOption sysOption(dir / "Option.ini");
    sysOption.SaveDoorlockRecord = true;
    sysOption.UseNativeDoorlockDb = true;
    config::TLogFile log(dir / "test.LOG", sysOption);
    const platform::TClock clock = [] { return testsupport::ClockAt(2026, 12, 16, 10, 0); };
    const auto journal = dir / "PendingRecords.jsonl";
    TWatchingDevice device;
    device.Journal = journal;
    {
      doorlock::TDoorlockRecordManager store(backend.Settings(), log);
      auto r = testsupport::CardRequest(false);
      r.CheckOutTime = At(2026, 12, 18, 12, 0);
      ASSERT_TRUE(doorlock::IssueCardWithRecords(device, store, log, sysOption, clock, r).Success);
    }
    ASSERT_NE(device.Seen.find("\"Intent\""), std::string::npos) << device.Seen;
    if (c.end != TEnd::AfterTheCardIssue) testsupport::WriteFile(journal, device.Seen);
    if (c.end == TEnd::InTheEncoderCall) {
      backend.Execute("delete from T_IssueCardRecord");
      backend.Execute("delete from T_Room");
      backend.Execute("delete from T_PendingRecordSaved");
    }
    { doorlock::TDoorlockRecordManager store(backend.Settings(), log); }
    EXPECT_EQ(backend.Rows("select CardNo from T_IssueCardRecord"), (storetest::TRows{{c.cardNo}}));
    EXPECT_EQ(backend.Rows("select RoomNo from T_Room"), (storetest::TRows{{"000101"}}));
    const auto lines = testsupport::LogLines(log.FileName);
    EXPECT_EQ(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("程序结束时房间(01)正在发卡"); }),
              c.warned);
  }
}

// Settled intents alone never make the file go away at each card (the next card would have to
// make it anew, with a flush of the folder), nor let it grow without end: it goes once it is
// large, and the saved ids of its intents go with it.
TEST_F(JournalFixture, AFileOfSettledIntentsIsRemovedOnceLargeWithItsIds) {
  doorlock::TDoorlockRecordManager store(Settings(), log);
  int removals = 0;
  std::uintmax_t largest = 0;
  for (int card = 0; card < 2000 && removals < 2; ++card) {
    auto intent = Intent("R" + std::to_string(card), card % 60);
    const auto id = store.BeginCardIssue(intent);
    ASSERT_TRUE(id);
    ASSERT_TRUE(std::filesystem::exists(pending));
    store.SaveCardRecords(intent.Records(4242, true, intent.At), *id);
    if (!std::filesystem::exists(pending)) {
      ++removals;
      EXPECT_TRUE(backend.Rows("select Id from T_PendingRecordSaved").empty());
      EXPECT_GT(card, 100);
    } else {
      largest = std::max(largest, std::filesystem::file_size(pending));
    }
  }
  EXPECT_EQ(removals, 2);
  EXPECT_LT(largest, doorlock::TPendingRecordsJournal::RotateBytes + 4096);
}

// A folder the program may not write is no full disk: the line names the folder and its owner,
// and sends nobody to clear disk space. Root writes through any mode bits, so a read-only
// mount stands for the folder here, and the other reasons are given to the wording directly.
TEST(UnwritableFolder, ReadOnlyFolderIsNamedWithItsOwnerNotAsAFullDisk) {
  testsupport::TTempDir dir;
  const auto mountPoint = dir / "data";
  std::filesystem::create_directory(mountPoint);
  if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << std::strerror(errno);
  struct TUnmount {
    std::filesystem::path Path;
    ~TUnmount() { ::umount2(Path.c_str(), MNT_DETACH); }
  } unmount{mountPoint};
  ASSERT_EQ(::mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m"), 0)
      << std::strerror(errno);
  config::TSysOption sysOption(dir / "Option.ini");
  config::TLogFile log(dir / "test.LOG", sysOption);
  doorlock::TPendingRecordsJournal journal(mountPoint / "PendingRecords.jsonl", log);
  journal.Load();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(journal.Reserve(100));
  testing::internal::GetCapturedStderr();
  const auto lines = testsupport::LogLines(log.FileName);
  ASSERT_FALSE(lines.empty());
  const std::string& line = lines.back();
  EXPECT_NE(line.find("数据目录 " + mountPoint.string() + "（属主 root）所在的文件系统是只读的"),
            std::string::npos) << line;
  EXPECT_EQ(line.find("磁盘"), std::string::npos) << line;
}

TEST(UnwritableFolder, OnlyAFullDiskOrQuotaAsksForDiskSpace) {
  testsupport::TTempDir dir;
  const auto target = dir / "PendingRecords.jsonl";
  struct Case {
    int error;
    bool permission;  // names the folder, its owner and who the program runs as
    bool diskSpace;
  } cases[] = {
      {EACCES, true, false}, {EPERM, true, false}, {ENOSPC, false, true},
      {EDQUOT, false, true}, {EIO, false, false},
  };
  const std::string owner = "（属主 " + std::string(::getuid() == 0 ? "root" : "");
  for (const auto& c : cases) {
    const std::string text = doorlock::ReserveFailureText(c.error, target);
    SCOPED_TRACE(text);
    EXPECT_EQ(text.rfind("待存文件 " + target.string() + " 无法预留空间（" + std::strerror(c.error) + "）", 0), 0u);
    EXPECT_EQ(text.find("没有写入数据目录 " + dir.Path().string() + " 的权限" + owner) != std::string::npos,
              c.permission);
    EXPECT_EQ(text.find("请清理磁盘空间") != std::string::npos, c.diskSpace);
    EXPECT_EQ(text.find("磁盘") != std::string::npos, c.diskSpace);
  }
}
