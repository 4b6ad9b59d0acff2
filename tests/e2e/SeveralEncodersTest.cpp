// Several encoders end to end: the real program, headless, from a copy of the program folder, with
// a port of the stand-in encoder for each encoder and a real Client.db, over loopback. A request
// goes to the encoder it names, else to the one whose Peers hold its peer, else to the default;
// encoders work at the same time and one that hangs holds up its own requests only.
#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "CardBurst.h"
#include "ProgramFixture.h"
#include "ProgramRunner.h"
#include "TestSupport.h"

using testsupport::TClient;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using testsupport::DoorResponse;
using testsupport::Framed;

const std::string Blank(28, '\0');


// The card number the stand-in gives a card of `room` starting in the hour `hour` (yyyymmddhh).
long long CardNo(long long hour, int room) { return hour * 100 + 1 + room; }
constexpr long long CheckInHour = 2009031514;  // the requests' check-in, 2009-03-15 14:35

// A request of `type`; an IssueCard for `room` of building 00, floor 01. The root names
// `encoder` when given.
struct TRequest {
  std::string type = "IssueCard";
  std::optional<std::string> encoder;
  std::string attribute = "encoder";  // the name the root gives it
  std::string room = "0101";
  std::string copy = "0";
  std::string checkOutDate = "2009-03-17";
  std::string Xml() const {
    std::string x = "<DoorRequest type=\"" + type + "\"";
    if (encoder) x += " " + attribute + "=\"" + *encoder + "\"";
    if (type != "IssueCard") return x + "/>";
    return x + "><Id>x</Id><RegisterId>REG-" + room + "</RegisterId><Building>00</Building>" +
           "<Floor>01</Floor><Room>" + room + "</Room><Guest>G</Guest>" +
           "<InDate>2009-03-15</InDate><InTime>14:35</InTime><OutDate>" + checkOutDate +
           "</OutDate><OutTime>12:00</OutTime><IsCopy>" + copy + "</IsCopy></DoorRequest>";
  }
};

// A row of T_IssueCardRecord.
struct TRecord {
  std::string CardNo, RoomNo, LastCheckInTime;
  bool IsCopy = false;
};

// The hour of an ISO 8601 date-time text as the card number holds it: yyyymmddhh.
long long HourOf(const std::string& isoDateTime) {
  int y = 0, mo = 0, d = 0, h = 0;
  std::sscanf(isoDateTime.c_str(), "%d-%d-%dT%d", &y, &mo, &d, &h);
  return ((y * 100LL + mo) * 100 + d) * 100 + h;
}

struct SeveralEncodersFixture : testsupport::TProgramFixture {
  size_t seen = 0;

  void TearDown() override {
    if (!program) return;
    TProgramFixture::TearDown();
    EXPECT_FALSE(fs::exists(dir / "T307V9Sim" / "overlap"));
  }

  fs::path Port(const std::string& name) { return dir / "T307V9Sim" / name; }
  // A port of the stand-in with a blank card (COM1 is in the program folder already).
  void AddPort(const std::string& name) {
    fs::create_directories(Port(name));
    testsupport::WriteFile(Port(name) / "card", Blank);
  }
  std::string Card(const std::string& name) { return testsupport::ReadFile(Port(name) / "card"); }
  // The card numbers the stand-in wrote on the port, in order.
  std::vector<long long> Written(const std::string& name) {
    std::vector<long long> cards;
    std::ifstream in(Port(name) / "written");
    for (std::string line; std::getline(in, line);) {
      unsigned room = 0;
      long long cardNo = 0;
      if (std::sscanf(line.c_str(), "RoomNo=%u CardNo=%lld", &room, &cardNo) == 2)
        cards.push_back(cardNo);
    }
    return cards;
  }

  // Starts the program with Option.ini's listening port 0 and then `ini` (lines ended by "\n").
  void Start(const std::string& ini) { Launch(Crlf("[SysOption]\nDoorlockPortNo=0\n" + ini)); }

  // One request on a new connection from `source`; what came back before the server closed it.
  std::string Ask(const std::string& request, const char* source = nullptr) {
    TClient client(port, 20s, source);
    client.Send(Framed(request));
    return client.ReadToEnd().value_or("<time-out>");
  }

  // The log's lines since the last call.
  std::vector<std::string> TakeLog() {
    auto lines = LogLines();
    std::vector<std::string> fresh(lines.begin() + static_cast<long>(seen), lines.end());
    seen = lines.size();
    return fresh;
  }
  // The same, once `line` is among them: a client that stops reading at the answer (pms-client)
  // may be ahead of the entries the program writes once the answer is out.
  std::vector<std::string> TakeLogWith(const std::string& line) {
    for (int i = 0; i < 1000; ++i) {
      const auto lines = LogLines();
      if (std::find(lines.begin() + static_cast<long>(seen), lines.end(), line) != lines.end()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return TakeLog();
  }
  size_t Count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
  }

  // Runs `sql` on Client.db (the program may be running: SQLite serialises the writers).
  void Execute(const std::string& sql) {
    {
      QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "several-encoders");
      db.setDatabaseName(QString::fromStdString((dir / "Client.db").string()));
      ASSERT_TRUE(db.open());
      QSqlQuery query(db);
      ASSERT_TRUE(query.exec(QString::fromStdString(sql)));
    }
    QSqlDatabase::removeDatabase("several-encoders");
  }
  // The rows of T_IssueCardRecord in the order they were saved.
  std::vector<TRecord> Records() {
    std::vector<TRecord> records;
    {
      QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "several-encoders");
      db.setDatabaseName(QString::fromStdString((dir / "Client.db").string()));
      EXPECT_TRUE(db.open());
      QSqlQuery query(
          "select CardNo, RoomNo, LastCheckInTime, IsCopy from T_IssueCardRecord order by Id", db);
      while (query.next())
        records.push_back({query.value(0).toString().toStdString(),
                           query.value(1).toString().toStdString(),
                           query.value(2).toString().toStdString(), query.value(3).toInt() != 0});
    }
    QSqlDatabase::removeDatabase("several-encoders");
    return records;
  }
  std::string RoomTime(const std::string& roomKey) {
    std::string time;
    {
      QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "several-encoders");
      db.setDatabaseName(QString::fromStdString((dir / "Client.db").string()));
      EXPECT_TRUE(db.open());
      QSqlQuery query("select LastCheckInTime from T_Room where RoomNo = '" +
                          QString::fromStdString(roomKey) + "'",
                      db);
      if (query.next()) time = query.value(0).toString().toStdString();
    }
    QSqlDatabase::removeDatabase("several-encoders");
    return time;
  }
};

using Lines = std::vector<std::string>;

// The lines a request leaves in the log: received, its outcome, the answer, done.
Lines RequestLog(const std::string& request, const Lines& outcome, const std::string& answer) {
  Lines lines{"收到消息: ", request, "执行操作->"};
  lines.insert(lines.end(), outcome.begin(), outcome.end());
  lines.push_back("返回数据:" + answer);
  lines.push_back("完成一次操作");
  return lines;
}

}  // namespace

TEST_F(SeveralEncodersFixture, ARequestGoesToTheEncoderItNamesElseToItsPeersElseToTheDefault) {
  AddPort("COM2");
  AddPort("COM3");
  Start(
      "[DoorlockOption]\nSaveDoorlockRecord=1\nEncoders=Back,3\n"
      "[Encoder:Back]\nPortName=COM2\nPeers=127.0.0.2\n"
      "[Encoder:3]\nPortName=COM3\nPeers=127.0.0.3, 127.0.1.0/24\n");
  for (const char* line : {"编码器 1：COM1", "编码器 Back：COM2", "编码器 3：COM3"})
    EXPECT_NE(program->Stdout().find(line), std::string::npos) << program->Stdout();
  const std::map<std::string, std::string> prefixOf = {
      {"COM1", "编码器 1："}, {"COM2", "编码器 Back："}, {"COM3", "编码器 3："}};

  struct TCase {
    const char* what;
    std::string type;
    std::optional<std::string> encoder;
    const char* from;
    const char* port;  // the port the request is carried out on; null: none
    const char* attribute = "encoder";
  };
  const TCase cases[] = {
      {"a name", "IssueCard", "Back", "127.0.0.1", "COM2"},
      {"a name in another case, before the peer's encoder", "IssueCard", "bACK", "127.0.0.3",
       "COM2"},
      {"the default's name, before the peer's encoder", "IssueCard", "1", "127.0.0.2", "COM1"},
      {"a peer address", "IssueCard", std::nullopt, "127.0.0.2", "COM2"},
      {"another encoder's peer address", "IssueCard", std::nullopt, "127.0.0.3", "COM3"},
      {"a peer in a range", "IssueCard", std::nullopt, "127.0.1.9", "COM3"},
      {"no name, no peer of an encoder: the default", "IssueCard", std::nullopt, "127.0.0.1",
       "COM1"},
      {"no name, another address", "IssueCard", std::nullopt, "127.0.0.4", "COM1"},
      {"a read by peer", "ReadCard", std::nullopt, "127.0.0.2", "COM2"},
      {"an erase by name", "EraseCard", "3", "127.0.0.2", "COM3"},
      {"an unknown name", "IssueCard", "9", "127.0.0.1", nullptr},
      {"an empty name, from an encoder's peer", "IssueCard", "", "127.0.0.2", nullptr},
      {"a port's name is no encoder's", "ReadCard", "COM2", "127.0.0.1", nullptr},
      {"an erase to an unknown name", "EraseCard", "Backdoor", "127.0.0.3", nullptr},
      // Only the exact name routes; another spelling would send the card to another desk.
      {"Encoder", "IssueCard", "Back", "127.0.0.1", nullptr, "Encoder"},
      {"ENCODER", "EraseCard", "back", "127.0.0.1", nullptr, "ENCODER"},
      {"Encoder from an encoder's peer", "IssueCard", "Back", "127.0.0.3", nullptr, "Encoder"},
  };
  const char* ports[] = {"COM1", "COM2", "COM3"};
  std::map<std::string, long long> lastCard;  // port -> the card number of the card lying on it
  std::map<std::string, long long> made;      // room key -> card number of each card written
  TakeLog();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const TCase& c = cases[i];
    SCOPED_TRACE(c.what);
    TRequest request;
    request.type = c.type;
    request.encoder = c.encoder;
    request.attribute = c.attribute;
    request.room = std::to_string(100 + i);
    std::map<std::string, std::string> before;
    for (const char* p : ports) before[p] = Card(p);

    const std::string answer = Ask(request.Xml(), c.from);
    std::string expected;
    Lines outcome;
    if (!c.port) {
      const std::string failure = c.type == "IssueCard"  ? "发卡失败"
                                  : c.type == "ReadCard" ? "读卡失败"
                                                         : "注销卡失败 ";
      expected = DoorResponse("500", failure, 0);
      outcome = {request.attribute == "encoder"
                     ? "请求的编码器“" + *c.encoder + "”不存在，本次操作未执行"
                     : "请求的编码器属性“" + request.attribute + "”应写作 encoder（区分大小写），本次操作未执行"};
    } else if (c.type == "IssueCard") {
      const long long cardNo = CardNo(CheckInHour, 100 + static_cast<int>(i));
      expected = DoorResponse("200", "发卡成功", cardNo);
      outcome = {prefixOf.at(c.port) + "发卡成功,卡号为:" + std::to_string(cardNo),
                 "房间(" + request.room + ")发卡成功"};
      lastCard[c.port] = cardNo;
      made["0001" + request.room] = cardNo;
    } else if (c.type == "ReadCard") {
      const long long cardNo = lastCard.at(c.port);
      expected = DoorResponse("200", "读卡成功", cardNo);
      outcome = {prefixOf.at(c.port) + "读卡成功,卡号为:" + std::to_string(cardNo),
                 "读卡成功，卡号为：" + std::to_string(cardNo)};
    } else {
      expected = DoorResponse("200", "注销卡成功 ", 0);
      outcome = {prefixOf.at(c.port) + "销卡成功", "注销卡成功"};
    }
    EXPECT_EQ(answer, Framed(expected));
    EXPECT_EQ(TakeLog(), RequestLog(request.Xml(), outcome, expected));
    for (const char* p : ports) {
      const bool changes = c.port && p == std::string(c.port) && c.type != "ReadCard";
      if (changes)
        EXPECT_NE(Card(p), before[p]) << p;
      else
        EXPECT_EQ(Card(p), before[p]) << p;
    }
    if (c.port && c.type == "EraseCard") {
      EXPECT_EQ(Card(c.port), Blank);
    }
  }

  // One record for each card written, none for a request to an unknown encoder.
  const auto records = Records();
  std::map<std::string, long long> recorded;
  for (const TRecord& r : records) recorded[r.RoomNo] = std::stoll(r.CardNo);
  EXPECT_EQ(records.size(), made.size());
  EXPECT_EQ(recorded, made);
}

// Each card takes the stand-in a while; cards on two encoders are written in that time together,
// with the store in use (no store step waits for another encoder's card), cards on one encoder and
// cards of one room one after the other.
TEST_F(SeveralEncodersFixture,
       EncodersWriteAtTheSameTimeButOneEncoderAndOneRoomOneCardAfterTheOther) {
  AddPort("COM2");
  Start(
      "[DoorlockOption]\nUseNativeDoorlockDb=1\nSaveDoorlockRecord=1\nEncoders=2\n"
      "[Encoder:2]\nPortName=COM2\n");
  // The first card on each encoder starts its port; the time to measure is the cards' own.
  for (const char* encoder : {"1", "2"}) {
    TRequest first;
    first.encoder = encoder;
    first.checkOutDate = "2099-03-17";  // the card starts now
    ASSERT_NE(Ask(first.Xml()).find("<ResultCode>200</ResultCode>"), std::string::npos);
  }
  // Long enough that the rest of a request (the store's writes included) is small beside it on a
  // loaded machine.
  constexpr auto Delay = 1500ms;
  for (const char* p : {"COM1", "COM2"})
    testsupport::WriteFile(Port(p) / "delay", std::to_string(Delay.count()));

  struct TCase {
    const char* what;
    const char* encoders[2];
    const char* rooms[2];
    bool together;
  };
  const TCase cases[] = {
      {"two encoders, two rooms", {"1", "2"}, {"0201", "0202"}, true},
      {"one encoder", {"2", "2"}, {"0203", "0204"}, false},
      {"one room on two encoders", {"1", "2"}, {"0205", "0205"}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string requests[2];
    std::unique_ptr<TClient> clients[2];
    for (int k = 0; k < 2; ++k) {
      TRequest request;
      request.encoder = c.encoders[k];
      request.room = c.rooms[k];
      request.checkOutDate = "2099-03-17";
      requests[k] = request.Xml();
      clients[k] = std::make_unique<TClient>(port, 20s);
    }
    const auto sent = std::chrono::steady_clock::now();
    for (int k = 0; k < 2; ++k) clients[k]->Send(Framed(requests[k]));
    for (int k = 0; k < 2; ++k) {
      const auto answer = clients[k]->ReadToEnd();
      ASSERT_TRUE(answer);
      EXPECT_NE(answer->find("<ResultCode>200</ResultCode>"), std::string::npos) << *answer;
    }
    const auto both = std::chrono::steady_clock::now() - sent;
    // Bounds far from what either way takes: one card time together, two one after the other.
    EXPECT_GE(both, Delay);
    if (c.together)
      EXPECT_LT(both, 2 * Delay);
    else
      EXPECT_GE(both, 2 * Delay);
  }
  EXPECT_EQ(Records().size(), 2u + 2 * std::size(cases));
}

TEST_F(SeveralEncodersFixture, AHungEncoderHoldsUpItsOwnRequestOnlyAndAnswersItAtTheDeadline) {
  AddPort("COM2");
  Start("[DoorlockOption]\nEncoderTimeoutSeconds=6\nEncoders=2\n[Encoder:2]\nPortName=COM2\n");
  constexpr auto Timeout = 6s;
  testsupport::WriteFile(Port("COM2") / "hang", "\n");

  TRequest stuck;
  stuck.encoder = "2";
  stuck.room = "0301";
  TClient hung(port, 20s);
  const auto sent = std::chrono::steady_clock::now();
  hung.Send(Framed(stuck.Xml()));
  const auto until = sent + 10s;
  while (!fs::exists(Port("COM2") / "hanging") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(Port("COM2") / "hanging"));

  // Meanwhile encoder 1 writes its cards as usual, all of them before the hung one's deadline.
  for (int i = 0; i < 3; ++i) {
    TRequest request;
    request.encoder = "1";
    request.room = std::to_string(310 + i);
    EXPECT_EQ(Ask(request.Xml()),
              Framed(DoorResponse("200", "发卡成功", CardNo(CheckInHour, 310 + i))));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - sent, Timeout);
  EXPECT_EQ(Written("COM1"),
            (std::vector<long long>{CardNo(CheckInHour, 310), CardNo(CheckInHour, 311),
                                    CardNo(CheckInHour, 312)}));

  EXPECT_EQ(hung.ReadToEnd(), Framed(DoorResponse("500", "发卡失败", 0)));
  const auto answered = std::chrono::steady_clock::now() - sent;
  EXPECT_GE(answered, Timeout);
  EXPECT_LT(answered, Timeout + 5s);
  EXPECT_EQ(Count(LogLines(),
                  "编码器 2：发卡失败：编码器在 6 秒内没有应答，已结束编码器接口进程；"
                  "卡片可能已写入也可能未写入，请读卡核对"),
            1u);

  // Once the encoder answers again, its next card is written by a fresh helper.
  fs::remove(Port("COM2") / "hang");
  EXPECT_EQ(Ask(stuck.Xml()), Framed(DoorResponse("200", "发卡成功", CardNo(CheckInHour, 301))));
}

// A new card and two copies of one room at once, on two encoders: each copy carries the start of
// the card before the new one or the new one's, as its place in the order the records were saved
// says; the store steps of one room never interleave.
TEST_F(SeveralEncodersFixture, CopiesOfARoomTakeTheTimeOfTheNewCardOrOfTheOneBeforeNeverAMix) {
  AddPort("COM2");
  // Below 100: the card number's last two digits leave the hour alone.
  const std::string room = "0007";
  const std::string roomKey = "0001" + room;
  const std::string before = "2020-01-01T08:00:00.000";
  Execute("insert into T_Room(RoomNo, LastCheckInTime) values('" + roomKey + "', '" + before +
          "')");
  Start(
      "[DoorlockOption]\nUseNativeDoorlockDb=1\nSaveDoorlockRecord=1\nEncoders=2\n"
      "[Encoder:2]\nPortName=COM2\n");
  // The new card's encoder is the quicker: a copy that read the room's time before it would save
  // its records after it.
  testsupport::WriteFile(Port("COM1") / "delay", "50");
  testsupport::WriteFile(Port("COM2") / "delay", "250");

  struct TSend {
    const char* encoder;
    const char* copy;
  };
  const TSend sends[] = {{"1", "0"}, {"2", "1"}, {"2", "1"}};
  std::vector<std::unique_ptr<TClient>> clients;
  for (const TSend& s : sends) {
    TRequest request;
    request.encoder = s.encoder;
    request.room = room;
    request.copy = s.copy;
    request.checkOutDate = "2099-03-17";  // the new card starts now
    clients.push_back(std::make_unique<TClient>(port, 20s));
    clients.back()->Send(Framed(request.Xml()));
  }
  std::multiset<long long> answered;
  for (auto& client : clients) {
    const auto answer = client->ReadToEnd();
    ASSERT_TRUE(answer);
    const long long cardNo = testsupport::IssuedCardNo(*answer);
    ASSERT_NE(cardNo, 0) << *answer;
    answered.insert(cardNo);
  }

  const auto records = Records();
  ASSERT_EQ(records.size(), 3u);
  const auto fresh =
      std::find_if(records.begin(), records.end(), [](const TRecord& r) { return !r.IsCopy; });
  ASSERT_NE(fresh, records.end());
  const std::string now = fresh->LastCheckInTime;
  ASSERT_NE(HourOf(now), HourOf(before));
  std::multiset<long long> recorded;
  for (auto r = records.begin(); r != records.end(); ++r) {
    SCOPED_TRACE(r->CardNo);
    EXPECT_EQ(r->RoomNo, roomKey);
    EXPECT_EQ(r->LastCheckInTime, r < fresh ? before : now);
    EXPECT_EQ(std::stoll(r->CardNo), CardNo(HourOf(r->LastCheckInTime), 7));
    recorded.insert(std::stoll(r->CardNo));
  }
  EXPECT_EQ(recorded, answered);
  std::multiset<long long> written;
  for (const char* p : {"COM1", "COM2"})
    for (const long long cardNo : Written(p)) written.insert(cardNo);
  EXPECT_EQ(written, answered);
  EXPECT_EQ(Written("COM1"), std::vector<long long>{CardNo(HourOf(now), 7)});
  EXPECT_EQ(RoomTime(roomKey), now);
}

TEST_F(SeveralEncodersFixture, EncodersWithBadSettingsAreLeftOutAndSaySoAndTheOthersServe) {
  AddPort("COM2");
  AddPort("COM3");
  AddPort("COM4");
  Start(
      "[DoorlockOption]\nSaveDoorlockRecord=1\nEncoders=a b, Good, GOOD, NoPort, Side, Overlap\n"
      "[Encoder:Good]\nPortName=COM2\nPeers=127.0.0.2\n"
      "[Encoder:NoPort]\nCardNum=2\n"
      "[Encoder:Side]\nPortName=COM3\nPeers=127.0.0.5\n"
      "[Encoder:Overlap]\nPortName=COM4\nPeers=127.0.0.0/30\n");
  const Lines problems = {
      "[DoorlockOption] Encoders 中的“a b”不是有效的编码器名称"
      "（应为 1 到 16 个英文字母、数字、- 或 _），该编码器不启用",
      "[DoorlockOption] Encoders 中的“GOOD”与前面的编码器 Good 重名（名称不区分大小写），"
      "该编码器不启用",
      "[Encoder:NoPort] PortName 未设置，编码器 NoPort 不启用",
      "[Encoder:Overlap] Peers 与 [Encoder:Good] Peers 都包含地址 127.0.0.2，编码器 Overlap 不启用",
  };
  const auto log = LogLines();
  for (const std::string& problem : problems) EXPECT_EQ(Count(log, problem), 1u) << problem;
  for (const char* line : {"编码器 1：COM1", "编码器 Good：COM2", "编码器 Side：COM3"})
    EXPECT_NE(program->Stdout().find(line), std::string::npos) << program->Stdout();
  EXPECT_EQ(program->Stdout().find("COM4"), std::string::npos) << program->Stdout();

  const struct {
    const char* encoder;
    const char* port;  // null: no encoder of that name
  } cases[] = {
      {"1", "COM1"}, {"Good", "COM2"}, {"Side", "COM3"}, {"Overlap", nullptr}, {"NoPort", nullptr}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].encoder);
    TRequest request;
    request.encoder = cases[i].encoder;
    request.room = std::to_string(400 + i);
    const long long cardNo = cases[i].port ? CardNo(CheckInHour, 400 + static_cast<int>(i)) : 0;
    EXPECT_EQ(Ask(request.Xml()), Framed(cases[i].port ? DoorResponse("200", "发卡成功", cardNo)
                                                       : DoorResponse("500", "发卡失败", 0)));
    if (cases[i].port) {
      EXPECT_EQ(Written(cases[i].port), std::vector<long long>{cardNo});
    }
  }
  EXPECT_TRUE(Written("COM4").empty());
  // Overlap's range held 127.0.0.3, but Overlap is left out: that peer goes to the default.
  TRequest unnamed;
  unnamed.room = "0499";
  EXPECT_EQ(Ask(unnamed.Xml(), "127.0.0.3"),
            Framed(DoorResponse("200", "发卡成功", CardNo(CheckInHour, 499))));
  EXPECT_EQ(Written("COM1").size(), 2u);
  EXPECT_EQ(Records().size(), 4u);

  // Standard error, read whole once the program has ended, names each problem once.
  program->Signal(SIGTERM);
  ASSERT_EQ(program->WaitForExit(), 0);
  for (const std::string& problem : problems) {
    size_t count = 0;
    for (size_t at = 0; (at = program->Stderr().find(problem, at)) != std::string::npos;
         at += problem.size())
      ++count;
    EXPECT_EQ(count, 1u) << problem << "\n" << program->Stderr();
  }
  program.reset();
}

TEST_F(SeveralEncodersFixture, ThePmsClientNamesTheEncoder) {
  AddPort("COM2");
  Start("[DoorlockOption]\nEncoders=Back\n[Encoder:Back]\nPortName=COM2\n");
  const auto run = [&](const std::string& args, std::string& out) {
    auto done = testsupport::RunCommand((dir / "pms-client").string() + " --port " +
                                        std::to_string(port) + " " + args + " 2>&1");
    out = std::move(done.Output);
    return done.Status;
  };
  std::string out;
  EXPECT_EQ(run("--encoder back issue --room-no 0101 --checkin '2009-03-15 14:35' "
                "--checkout '2009-03-17 12:00'",
                out),
            0);
  EXPECT_EQ(out, DoorResponse("200", "发卡成功", 200903151502) + "\n");
  EXPECT_EQ(Card("COM1"), Blank);
  EXPECT_EQ(run("read --encoder Back", out), 0);
  EXPECT_EQ(out, DoorResponse("200", "读卡成功", 200903151502) + "\n");

  // The name is escaped in the request and arrives whole.
  TakeLog();
  EXPECT_EQ(run("--encoder 'a\"<&' erase", out), 1);
  EXPECT_EQ(out, DoorResponse("500", "注销卡失败 ", 0) + "\n");
  const auto log = TakeLogWith("请求的编码器“a\"<&”不存在，本次操作未执行");
  EXPECT_EQ(Count(log, "请求的编码器“a\"<&”不存在，本次操作未执行"), 1u);
  EXPECT_EQ(Count(log, "<DoorRequest type=\"EraseCard\" encoder=\"a&quot;&lt;&amp;\"/>"), 1u);
  EXPECT_NE(Card("COM2"), Blank);

  testsupport::WriteFile(dir / "request.xml", "<r type=\"ReadCard\"/>");
  EXPECT_EQ(run("--encoder Back --file " + (dir / "request.xml").string(), out), 2);
  EXPECT_NE(out.find("--encoder"), std::string::npos) << out;
}
