// The door-lock protocol end to end: the real program, headless, from a copy of the program
// folder, with the stand-in encoder on COM1 and a real Client.db, over loopback.
#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "CardBurst.h"
#include "Gbk.h"
#include "ProgramFixture.h"
#include "libInterfaceT307V9.h"

using testsupport::TClient;

namespace {

using testsupport::DoorResponse;
using testsupport::Framed;

struct TIssue {
  std::string room = "0101";
  std::string guest = "张三";
  std::string checkInDate = "2009-03-15";
  std::string checkInTime = "14:35:00";
  std::string checkOutDate = "2009-03-17";
  std::string checkOutTime = "12:00:00";
  std::string copy = "0";
  std::string keep;  // empty: no twelfth child
  std::string Xml() const {
    std::string x = "<DoorRequest type=\"IssueCard\"><Id>x</Id><RegisterId>REG-1</RegisterId>"
                    "<Building>00</Building><Floor>01</Floor><Room>" + room +
                    "</Room><Guest>" + guest + "</Guest><InDate>" + checkInDate + "</InDate><InTime>" +
                    checkInTime + "</InTime><OutDate>" + checkOutDate + "</OutDate><OutTime>" +
                    checkOutTime + "</OutTime><IsCopy>" + copy + "</IsCopy>";
    if (!keep.empty()) x += "<Keep>" + keep + "</Keep>";
    return x + "</DoorRequest>";
  }
};

struct ProtocolFixture : testsupport::TProgramFixture {
  std::filesystem::path com1 = dir / "T307V9Sim" / "COM1";

  void TearDown() override {
    const bool ran = program != nullptr;
    TProgramFixture::TearDown();
    if (ran) {
      EXPECT_FALSE(std::filesystem::exists(dir / "T307V9Sim" / "overlap"));
    }
  }

  // `doorlockOptions` go into [DoorlockOption], `sysOptions` into [SysOption]; with `openFiles`
  // the program runs under that limit of open files.
  void Start(const std::string& doorlockOptions = "", const std::string& sysOptions = "",
             std::optional<unsigned> openFiles = std::nullopt) {
    TProgramFixture::Start(sysOptions, "[DoorlockOption]\r\n" + doorlockOptions, openFiles);
  }

  // A request's own lines in the log follow its "收到消息: " line.
  std::vector<std::string> TakeLog() {
    auto lines = LogLines();
    std::vector<std::string> fresh(lines.begin() + static_cast<long>(Seen), lines.end());
    Seen = lines.size();
    return fresh;
  }
  size_t Seen = 0;

  TGuestCardInfo Card() {
    const std::string bytes = testsupport::ReadFile(com1 / "card");
    TGuestCardInfo info{};
    std::memcpy(&info, bytes.data(), std::min(bytes.size(), sizeof info));
    return info;
  }
};

using Lines = std::vector<std::string>;

}  // namespace

TEST_F(ProtocolFixture, TheThreeOperationsAnswerByteForByteAndLogTheirCourse) {
  Start();
  const std::string read = "<Request type=\"ReadCard\"/>";
  EXPECT_EQ(Ask(read), Framed(DoorResponse("500", "读卡失败", 0)));
  EXPECT_EQ(TakeLog(), (Lines{"收到消息: ", read, "执行操作->", "读卡失败：卡片是空白卡", "读卡失败",
                              "返回数据:" + DoorResponse("500", "读卡失败", 0), "完成一次操作"}));

  const TIssue issue;
  EXPECT_EQ(Ask(issue.Xml()), Framed(DoorResponse("200", "发卡成功", 200903151502)));
  EXPECT_EQ(TakeLog(), (Lines{"收到消息: ", issue.Xml(), "执行操作->", "发卡成功,卡号为:200903151502",
                              "房间(0101)发卡成功",
                              "返回数据:" + DoorResponse("200", "发卡成功", 200903151502),
                              "完成一次操作"}));

  EXPECT_EQ(Ask(read), Framed(DoorResponse("200", "读卡成功", 200903151502)));
  EXPECT_EQ(TakeLog(), (Lines{"收到消息: ", read, "执行操作->", "读卡成功,卡号为:200903151502",
                              "读卡成功，卡号为：200903151502",
                              "返回数据:" + DoorResponse("200", "读卡成功", 200903151502),
                              "完成一次操作"}));

  const std::string erase = "<Anything type=\"EraseCard\"/>";  // the element's name plays no part
  EXPECT_EQ(Ask(erase), Framed(DoorResponse("200", "注销卡成功 ", 0)));
  EXPECT_EQ(TakeLog(), (Lines{"收到消息: ", erase, "执行操作->", "销卡成功", "注销卡成功",
                              "返回数据:" + DoorResponse("200", "注销卡成功 ", 0), "完成一次操作"}));
  EXPECT_EQ(testsupport::ReadFile(com1 / "card"), std::string(28, '\0'));

  std::filesystem::remove(com1 / "card");
  EXPECT_EQ(Ask(erase), Framed(DoorResponse("500", "注销卡失败 ", 0)));
  EXPECT_EQ(TakeLog(), (Lines{"收到消息: ", erase, "执行操作->", "销卡失败：编码器上没有卡",
                              "注销卡失败", "返回数据:" + DoorResponse("500", "注销卡失败 ", 0),
                              "完成一次操作"}));
  EXPECT_EQ(Ask(issue.Xml()), Framed(DoorResponse("500", "发卡失败", 0)));
  EXPECT_EQ(TakeLog(), (Lines{"收到消息: ", issue.Xml(), "执行操作->", "发卡失败：编码器上没有卡",
                              "房间(0101)发卡失败", "返回数据:" + DoorResponse("500", "发卡失败", 0),
                              "完成一次操作"}));
}

TEST_F(ProtocolFixture, TypeIsTrimmedAndCaseSensitive) {
  Start();
  EXPECT_EQ(Ask("<r type=\" ReadCard \t\"/>"), Framed(DoorResponse("500", "读卡失败", 0)));
  TakeLog();
  EXPECT_EQ(Ask("<r type=\"readcard\"/>"), "");
  EXPECT_EQ(TakeLog(), (Lines{"收到消息: ", "<r type=\"readcard\"/>", "执行操作->",
                              "返回数据:" + DoorResponse("", "", 0), "完成一次操作"}));
}

TEST_F(ProtocolFixture, ACommentTakesAPositionOfItsOwn) {
  Start();
  const std::string request =
      "<DoorRequest type=\"IssueCard\"><A/><!--R9--><B>00</B><C>01</C><D>0303</D><E>Guest</E>"
      "<F>2009-03-15</F><G>14:35</G><H>2009-03-17</H><I>12:00</I><J>0</J></DoorRequest>";
  EXPECT_EQ(Ask(request), Framed(DoorResponse("200", "发卡成功", 200903151401 + 303)));
  EXPECT_EQ(Card().RoomNo, 303u);
}

TEST_F(ProtocolFixture, UnreadableRequestsEndWithoutAnswerAndWriteNoCard) {
  Start();
  {
    TClient silent(port);  // connects and goes away without a word: no trace in the log
  }
  TClient partial(port);
  partial.Send("<r type=\"ReadCard\"/>");
  partial.Close();
  EXPECT_EQ(Ask("<r type=\"nothing\"/>"), "");  // a request after them is logged first
  EXPECT_EQ(TakeLog().front(), "收到消息: ");
  TIssue slashes;
  slashes.checkInDate = "2009/03/15";
  const std::string tooFew =
      "<DoorRequest type=\"IssueCard\"><A/><B>R</B><C>00</C><D>01</D><E>0101</E><F>G</F>"
      "<G>2009-03-15</G><H>14:35</H><I>2009-03-17</I><J>12:00</J></DoorRequest>";
  for (const std::string& request : {slashes.Xml(), tooFew}) {
    EXPECT_EQ(Ask(request), "");
    EXPECT_EQ(TakeLog(), (Lines{"收到消息: ", request, "执行操作->"}));
  }
  EXPECT_EQ(Ask("not xml"), "");
  EXPECT_EQ(Ask(std::string("<r type=\"ReadCard\">\xE4")), "");  // broken UTF-8: empty text
  EXPECT_EQ(TakeLog(), (Lines{"收到消息: ", "not xml", "收到消息: ", ""}));
  EXPECT_EQ(testsupport::ReadFile(com1 / "card"), std::string(28, '\0'));
}

TEST_F(ProtocolFixture, ARequestThatNoCardCanMatchWritesNone) {
  Start("UseNativeDoorlockDb=1\r\n");  // the card starts now
  const std::string blank(28, '\0');
  struct Case {
    std::string TIssue::*field;
    std::string value;
    std::string answer;  // empty: no answer at all
  } cases[] = {
      {&TIssue::room, "4294967297", ""},
      {&TIssue::room, "-101", ""},
      {&TIssue::room, "0101&#0;9999", ""},
      {&TIssue::room, "0101&#x000;", ""},
      {&TIssue::room, "", ""},
      {&TIssue::checkInDate, "09-03-15", ""},
      {&TIssue::checkOutDate, "2299-03-17", Framed(DoorResponse("500", "发卡失败", 0))},  // > 65535 days
      {&TIssue::checkOutDate, "2024-01-01", Framed(DoorResponse("500", "发卡失败", 0))},  // stay over
  };
  for (const auto& c : cases) {
    TIssue issue;
    issue.*c.field = c.value;
    EXPECT_EQ(Ask(issue.Xml()), c.answer) << c.value;
    EXPECT_EQ(testsupport::ReadFile(com1 / "card"), blank) << c.value;
  }
  bool toldWhy = false;
  for (const auto& line : LogLines())
    toldWhy |= line.rfind("房间(0101)离店时间 2024-01-01 12:00:00 早于卡片开始时间 ", 0) == 0;
  EXPECT_TRUE(toldWhy);

  // The widest room number, the whole check-in in the date element, and a guest name with a
  // character beyond the 16-bit plane, which code page 936 writes as "?".
  TIssue wide;
  wide.room = "2147483647";
  wide.checkInDate = "2009-03-15 14:35";
  wide.checkInTime = "";
  wide.checkOutDate = "2099-03-17";
  wide.guest = "张\xF0\x9F\x98\x80";
  EXPECT_NE(Ask(wide.Xml()).find("<ResultCode>200</ResultCode>"), std::string::npos);
  EXPECT_EQ(Card().RoomNo, 2147483647u);
  bool question = false;
  for (const auto& line : LogLines()) question |= line.find("<Guest>张?</Guest>") != std::string::npos;
  EXPECT_TRUE(question);
}

TEST_F(ProtocolFixture, KeepConnectionHoldsForEveryConnectionUntilAnIssueTurnsItOff) {
  Start();
  TIssue keepOn;
  keepOn.keep = "1";
  const std::string read = "<Request type=\"ReadCard\"/>";
  TClient first(port);
  first.Send(Framed(keepOn.Xml()) + Framed(read));  // two requests in one write
  EXPECT_EQ(first.ReadFrame(), Framed(DoorResponse("200", "发卡成功", 200903151502)));
  EXPECT_EQ(first.ReadFrame(), Framed(DoorResponse("200", "读卡成功", 200903151502)));

  TClient second(port);  // a later connection is kept open too
  second.Send(Framed(read));
  EXPECT_EQ(second.ReadFrame(), Framed(DoorResponse("200", "读卡成功", 200903151502)));
  TIssue keepOff;
  keepOff.keep = "False";
  second.Send(Framed(keepOff.Xml()));
  EXPECT_EQ(second.ReadToEnd(), Framed(DoorResponse("200", "发卡成功", 200903151502)));

  // The kept connection is closed after its next request. Its thread looks at the flag only after
  // its last answer has gone out, so on a busy machine it may already have seen the flag off and
  // closed: then nothing more comes. Either way, no request is answered after the close.
  first.Send(Framed(read));
  const auto rest = first.ReadToEnd();
  ASSERT_TRUE(rest.has_value());
  if (!rest->empty()) {
    EXPECT_EQ(*rest, Framed(DoorResponse("200", "读卡成功", 200903151502)));
  }
}

TEST_F(ProtocolFixture, DelayMinutesMovesTheCardStartByTheRequestOrByNow) {
  Start("DelayMinutes=60\r\n");
  EXPECT_EQ(Ask(TIssue().Xml()), Framed(DoorResponse("200", "发卡成功", 200903151301 + 101)));
  EXPECT_EQ(Card().StartHour, 13);
  program->Signal(SIGTERM);
  ASSERT_EQ(program->WaitForExit(), 0);

  Start("DelayMinutes=60\r\nUseNativeDoorlockDb=1\r\n");
  const auto hourAnHourAgo = [] {
    const std::time_t t = std::time(nullptr) - 3600;
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm.tm_hour;
  };
  const int before = hourAnHourAgo();
  TIssue future;  // a check-out before the start taken from now would be refused
  future.checkOutDate = "2099-03-17";
  EXPECT_NE(Ask(future.Xml()).find("<ResultCode>200</ResultCode>"), std::string::npos);
  const int after = hourAnHourAgo();
  EXPECT_TRUE(Card().StartHour == before || Card().StartHour == after) << Card().StartHour;
}

TEST_F(ProtocolFixture, AFailedEncoderStillLeavesARecordWithCardNumberZero) {
  Start("SaveDoorlockRecord=1\r\n");
  testsupport::WriteFile(com1 / "fail", "4\n");
  EXPECT_EQ(Ask(TIssue().Xml()), Framed(DoorResponse("500", "发卡失败", 0)));
  program->Signal(SIGTERM);
  ASSERT_EQ(program->WaitForExit(), 0);
  program.reset();
  {
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "inspect");
    db.setDatabaseName(QString::fromStdString((dir / "Client.db").string()));
    ASSERT_TRUE(db.open());
    QSqlQuery query("select CardNo, RoomNo, RegisterId from T_IssueCardRecord", db);
    ASSERT_TRUE(query.next());
    EXPECT_EQ(query.value(0).toString(), "0");
    EXPECT_EQ(query.value(1).toString(), "00010101");
    EXPECT_EQ(query.value(2).toString(), "REG-1");
    EXPECT_FALSE(query.next());
  }
  QSqlDatabase::removeDatabase("inspect");
}

// A PMS that closes its connection while its card is at the encoder never reads the answer: the
// card is written and recorded, and the log says the answer did not reach the PMS, never that it
// was returned.
TEST_F(ProtocolFixture, AnAnswerForAPmsGoneBeforeItIsLoggedAsNotDelivered) {
  Start("SaveDoorlockRecord=1\r\n");
  testsupport::WriteFile(com1 / "delay", "1000");
  {
    testsupport::TClient client(port);
    client.Send(Framed(TIssue().Xml()));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(com1 / "delaying") && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(com1 / "delaying"));
  }  // closed while the card is being written
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Count("完成一次操作") == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto lines = LogLines();
  EXPECT_EQ(Count("房间(0101)发卡成功"), 1u);
  EXPECT_EQ(Count("PMS 在应答前已关闭连接，应答未能送达"), 1u);
  EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("返回数据:", 0) == 0;
  }));
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("未能送达的应答:<DoorResponse><RequestID></RequestID><ResultCode>200", 0) == 0;
  }));
}

// The program killed while it saves the records that waited in the pending file: the next run
// saves the rest, and none twice, whenever the kill came.
TEST_F(ProtocolFixture, AKillDuringTheStartUpSaveLeavesEveryPendingRecordSavedOnce) {
  constexpr int Records = 3000;
  std::string lines;
  for (int i = 0; i < Records; ++i)
    lines += "{\"Id\":\"k-" + std::to_string(i) + "\",\"Record\":{\"RegisterId\":\"R" + std::to_string(i) +
             "\",\"CardNo\":\"1\",\"RoomNo\":\"000101\",\"CardType\":1,\"LastCheckInTime\":"
             "\"2026-12-16T09:45:00.000\",\"CheckInTime\":\"2026-12-16T09:30:00.000\",\"CheckOutTime\":"
             "\"2026-12-18T12:00:00.000\",\"IsCopy\":false,\"GuestName\":\"g\",\"OpratingTime\":"
             "\"2026-12-16T10:00:00.000\"}}\n";
  testsupport::WriteFile(dir / "PendingRecords.jsonl", lines);
  testsupport::WriteFile(dir / "Option.ini", "[SysOption]\r\nDoorlockPortNo=0\r\nSaveDoorlockRecord=1\r\n");
  {
    testsupport::TRunningProgram killed(dir.Path());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const auto started = [&] {
      for (const auto& line : LogLines())
        if (line.starts_with("启动时有 ")) return true;
      return false;
    };
    while (!started() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    killed.Signal(SIGKILL);
    killed.WaitForExit();
  }
  Start();
  EXPECT_FALSE(std::filesystem::exists(dir / "PendingRecords.jsonl"));
  {
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "inspect");
    db.setDatabaseName(QString::fromStdString((dir / "Client.db").string()));
    ASSERT_TRUE(db.open());
    QSqlQuery query("select count(*), count(distinct RegisterId) from T_IssueCardRecord", db);
    ASSERT_TRUE(query.next());
    EXPECT_EQ(query.value(0).toInt(), Records);
    EXPECT_EQ(query.value(1).toInt(), Records);
  }
  QSqlDatabase::removeDatabase("inspect");
}

// The program killed with the card just written, before it has the encoder's answer (the
// stand-in stops it there): its next start records the card, with card number 0 and the room's
// time, and says a card may have been written; a card recorded before a kill is never recorded
// twice. Twenty kills, one after the other in one folder.
TEST_F(ProtocolFixture, ACardWrittenAsTheProgramIsKilledIsRecordedAtTheNextStart) {
  constexpr int Runs = 20;
  const std::string options = "SaveDoorlockRecord=1\r\nUseNativeDoorlockDb=1\r\n";
  const auto issue = [](int room) {
    TIssue request;
    request.room = std::to_string(room);
    request.checkOutDate = "2099-03-17";  // the card starts now
    return request.Xml();
  };
  for (int run = 0; run < Runs; ++run) {
    SCOPED_TRACE(run);
    Start(options);
    // Answered and recorded, then killed after its answer: one record and no more.
    ASSERT_NE(Ask(issue(2000 + run)).find("<ResultCode>200</ResultCode>"), std::string::npos);
    testsupport::WriteFile(com1 / "stop", "\n");
    TClient client(port, std::chrono::milliseconds(10000));
    client.Send(issue(1000 + run) + std::string(1, '\0'));
    ASSERT_TRUE(program->WaitForStop()) << program->Stderr();
    program->Signal(SIGKILL);
    ASSERT_EQ(program->WaitForExit(), 128 + SIGKILL);
    EXPECT_EQ(client.ReadToEnd().value_or(""), "");
    program.reset();
  }
  Start(options);
  EXPECT_NE(program->Stderr().find("程序结束时房间(" + std::to_string(1000 + Runs - 1) +
                                   ")正在发卡，卡片可能已经写入，请读卡核对；发卡记录按卡号 0 补记（登记号 REG-1，客人 张三，"),
            std::string::npos)
      << program->Stderr();
  int warned = 0;
  for (const auto& line : LogLines()) warned += line.starts_with("程序结束时房间(1");
  EXPECT_EQ(warned, Runs);

  std::map<std::string, int> written;  // room -> cards the stand-in wrote
  {
    std::ifstream in(com1 / "written");
    for (std::string line; std::getline(in, line);) ++written[line.substr(7, 4)];
  }
  std::map<std::string, std::vector<std::string>> recorded;  // room -> card numbers recorded
  std::set<std::string> rooms;                               // rooms with a time
  {
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "inspect");
    db.setDatabaseName(QString::fromStdString((dir / "Client.db").string()));
    ASSERT_TRUE(db.open());
    QSqlQuery records("select RoomNo, CardNo from T_IssueCardRecord", db);
    while (records.next())
      recorded[records.value(0).toString().mid(4).toStdString()].push_back(records.value(1).toString().toStdString());
    QSqlQuery times("select RoomNo from T_Room", db);
    while (times.next()) rooms.insert(times.value(0).toString().mid(4).toStdString());
  }
  QSqlDatabase::removeDatabase("inspect");
  EXPECT_EQ(written.size(), 2u * Runs);
  for (const auto& [room, cards] : written) {
    SCOPED_TRACE(room);
    EXPECT_EQ(cards, 1);
    ASSERT_EQ(recorded[room].size(), 1u);
    EXPECT_EQ(recorded[room][0] == "0", room.starts_with("1"));
    EXPECT_TRUE(rooms.contains(room));
  }
  EXPECT_EQ(recorded.size(), 2u * Runs);
}

TEST_F(ProtocolFixture, WithoutAnEncoderLibraryEveryOperationFails) {
  std::filesystem::remove(dir / T307V9LibraryName);
  Start();
  EXPECT_EQ(Ask(TIssue().Xml()), Framed(DoorResponse("500", "发卡失败", 0)));
  EXPECT_EQ(Ask("<r type=\"ReadCard\"/>"), Framed(DoorResponse("500", "读卡失败", 0)));
  EXPECT_EQ(Ask("<r type=\"EraseCard\"/>"), Framed(DoorResponse("500", "注销卡失败 ", 0)));
  // The loader's own words follow the library's name.
  const std::string loadFailed = "加载接口失败：门锁接口库 " + (dir / T307V9LibraryName).string() + " 无法加载: ";
  EXPECT_EQ(LogLines().front().rfind(loadFailed, 0), 0u) << LogLines().front();
  EXPECT_GT(LogLines().front().size(), loadFailed.size());
}

TEST_F(ProtocolFixture, ManyClientsAtOnceGetWholeAnswersAndTheEncoderOneCallAtATime) {
  Start();
  constexpr int Clients = 32;
  std::vector<std::string> answers(Clients);
  std::vector<std::thread> threads;
  for (int i = 0; i < Clients; ++i)
    threads.emplace_back([&, i] {
      TIssue issue;
      issue.room = std::to_string(100 + i);
      // The last waits for all the others at the one encoder.
      answers[i] =
          Ask(i % 2 ? "<r type=\"ReadCard\"/>" : issue.Xml(), std::chrono::milliseconds(20000));
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < Clients; ++i) {
    ASSERT_GE(answers[i].size(), 2u) << i;
    EXPECT_EQ(answers[i].rfind("<DoorResponse>", 0), 0u) << answers[i];
    EXPECT_EQ(answers[i].find('\0'), answers[i].size() - 1) << i;
  }
  // Every line is whole: each starts a known entry or is a request's own text.
  int completed = 0;
  for (const auto& line : LogLines()) {
    if (line == "完成一次操作") ++completed;
    const bool known = line.rfind("收到消息: ", 0) == 0 || line.rfind("<", 0) == 0 ||
                       line == "执行操作->" || line.rfind("返回数据:<DoorResponse>", 0) == 0 ||
                       line.rfind("发卡成功,卡号为:", 0) == 0 || line.rfind("房间(", 0) == 0 ||
                       line.rfind("读卡", 0) == 0 || line == "完成一次操作";
    EXPECT_TRUE(known) << line;
  }
  EXPECT_EQ(completed, Clients);
}

TEST_F(ProtocolFixture, HostileDocumentsAreRefusedQuietly) {
  Start();
  std::string deep;
  for (int i = 0; i < 2000; ++i) deep += "<a>";
  for (int i = 0; i < 2000; ++i) deep += "</a>";
  const std::string laughs =
      "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><r type=\"ReadCard\">&c;</r>";
  const std::string external =
      "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r type=\"ReadCard\">&x;</r>";
  EXPECT_EQ(Ask(deep), "");
  for (const auto& request : {laughs, external})
    EXPECT_EQ(Ask(request), Framed(DoorResponse("500", "读卡失败", 0)));
  for (const auto& line : LogLines()) EXPECT_EQ(line.find("root:"), std::string::npos);
  EXPECT_EQ(Ask("<r type=\"ReadCard\"/>"), Framed(DoorResponse("500", "读卡失败", 0)));
}

TEST_F(ProtocolFixture, ThePmsClientPrintsTheAnswerAndSaysHowItWent) {
  Start();
  const auto run = [&](const std::string& args, std::string& out) {
    auto done = testsupport::RunCommand((dir / "pms-client").string() + " --port " +
                                        std::to_string(port) + " " + args + " 2>&1");
    out = std::move(done.Output);
    return done.Status;
  };
  std::string out;
  EXPECT_EQ(run("read", out), 1);
  EXPECT_EQ(out, DoorResponse("500", "读卡失败", 0) + "\n");
  EXPECT_EQ(run("issue --room-no 0101 --building 00 --floor 01 --guest '<Zhang & Co>' "
                "--checkin '2009-03-15 14:35' --checkout '2009-03-17 12:00'", out), 0);
  EXPECT_EQ(out, DoorResponse("200", "发卡成功", 200903151502) + "\n");
  testsupport::WriteFile(dir / "request.xml", "<r type=\"ReadCard\"/>");
  EXPECT_EQ(run("--file " + (dir / "request.xml").string(), out), 0);
  EXPECT_EQ(run("--stdin < /dev/null", out), 1);  // an empty request is not answered
  EXPECT_NE(out.find("without a response"), std::string::npos);
  EXPECT_EQ(run("issue --room-no 1", out), 2);
}

TEST_F(ProtocolFixture, AStopDuringABurstAnswersEveryCardItWroteAndStartsNoOther) {
  Start("SaveDoorlockRecord=1\r\n");
  testsupport::WriteFile(com1 / "delay", "20");  // each card takes the encoder a moment
  constexpr int Requests = 30;
  const auto outcome = testsupport::IssueBurst(*program, port, dir.Path(), Requests, SIGTERM);
  ASSERT_EQ(program->WaitForExit(), 0) << program->Stderr();
  program.reset();

  EXPECT_FALSE(outcome.Written.empty());
  for (int i = 0; i < Requests; ++i) {
    const std::uint32_t room = 1000 + static_cast<std::uint32_t>(i);
    const std::string& answer = outcome.Answers[static_cast<size_t>(i)];
    const auto written = outcome.Written.find(room);
    if (written == outcome.Written.end()) {
      // Not started: no answer, or a plain failure, and no record of a card.
      EXPECT_TRUE(answer.empty() || answer == Framed(DoorResponse("500", "发卡失败", 0))) << answer;
      EXPECT_EQ(outcome.Recorded.count(room), 0u) << room;
    } else {
      EXPECT_EQ(testsupport::IssuedCardNo(answer), written->second) << room << ": " << answer;
      ASSERT_EQ(outcome.Recorded.count(room), 1u) << room;
      EXPECT_EQ(outcome.Recorded.at(room), written->second);
    }
  }
}

TEST_F(ProtocolFixture, AConnectionThatSendsNoRequestIsClosedAfterIdleSecondsAndSaysSo) {
  Start("", "IdleSeconds=1\r\n");
  // The read limit only tells a close from none; the close itself comes a second in.
  TClient idle(port, std::chrono::milliseconds(20000));
  EXPECT_TRUE(idle.ClosedByServer());
  EXPECT_EQ(Ask("<Request type=\"ReadCard\"/>"), Framed(DoorResponse("500", "读卡失败", 0)));
  const auto lines = LogLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "1 个连接超过 1 秒没有发来请求，已关闭"), lines.end());
}

TEST_F(ProtocolFixture, IdleConnectionsBeyondTheOpenFilesLimitDoNotLockThePmsOut) {
  constexpr unsigned OpenFiles = 128;
  Start("", "", OpenFiles);
  const TIssue issue;
  ASSERT_EQ(Ask(issue.Xml()), Framed(DoorResponse("200", "发卡成功", 200903151502)));

  // More connections than the program may hold descriptors, all from one address, none sending.
  std::vector<std::unique_ptr<TClient>> idle;
  for (unsigned i = 0; i < OpenFiles + 72; ++i) idle.push_back(std::make_unique<TClient>(port));
  EXPECT_EQ(Ask("<Request type=\"ReadCard\"/>", std::chrono::milliseconds(20000)),
            Framed(DoorResponse("200", "读卡成功", 200903151502)));
  // The first ones were closed to make room, and the log says why.
  EXPECT_TRUE(idle.front()->ClosedByServer());
  const auto lines = LogLines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("连接数已达上限 ") && line.find("等待请求最久") != std::string::npos;
  }));
}

// Idle connections to the metrics port once took every descriptor, and the next card with its
// record was refused as a full disk ("Too many open files"). The metrics server holds at most 8
// and closes the rest at once: after 100 of them a card is still written.
TEST_F(ProtocolFixture, IdleMetricsConnectionsLeaveTheCardServiceItsDescriptors) {
  const std::uint16_t metricsPort = testsupport::FreePort();
  Start("SaveDoorlockRecord=1\r\n", "MetricsPort=" + std::to_string(metricsPort) + "\r\n", 64);
  WaitForMetrics(metricsPort);
  std::vector<std::unique_ptr<TClient>> idle;
  for (int i = 0; i < 100; ++i) idle.push_back(std::make_unique<TClient>(metricsPort));
  EXPECT_TRUE(idle.back()->ClosedByServer());
  const TIssue issue;
  EXPECT_EQ(Ask(issue.Xml()), Framed(DoorResponse("200", "发卡成功", 200903151502)));
}

// A peer that sends 16 KB requests in a loop grows the log by about a kilobyte each, not by the
// request: the log must not fill the disk that the card records need.
TEST_F(ProtocolFixture, LargeRequestsAreLoggedByTheirBeginningAndLength) {
  Start();
  const std::string big = "<DoorRequest type=\"ReadCard\"><Pad>" + std::string(16000, 'x') + "</Pad></DoorRequest>";
  const auto logSize = [&] {
    std::uintmax_t size = 0;
    for (const auto& file : LogFiles()) size += std::filesystem::file_size(file);
    return size;
  };
  const auto before = logSize();
  for (int i = 0; i < 50; ++i) Ask(big);
  const auto grown = logSize() - before;
  EXPECT_LT(grown, 50u * 2048u) << grown;
  const auto lines = LogLines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find("…（共 " + std::to_string(big.size()) + " 字节）") != std::string::npos;
  }));
}
