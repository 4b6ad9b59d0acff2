// The FIAS link end to end: the real program, headless, from a copy of the program folder, with
// the stand-in encoder and a real Client.db, and a scripted PMS over loopback, in server mode
// (the PMS connects) and client mode (the program connects to the PMS).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "FiasTestSupport.h"
#include "libInterfaceT307V9.h"
#include "ProgramFixture.h"
#include "ProgramRunner.h"
#include "TestSupport.h"

using fias::TFiasRecord;
using testsupport::FreePort;  // for a setting that takes no 0
using testsupport::TFiasPeer;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string Blank(28, '\0');
const std::string STX(1, fias::Stx), ETX(1, fias::Etx);

// The date `days` from today as a record writes it (yymmdd).
std::string Day(int days) {
  const std::time_t when = std::time(nullptr) + days * 86400;
  std::tm local{};
  localtime_r(&when, &local);
  char text[16];
  std::strftime(text, sizeof text, "%y%m%d", &local);
  return text;
}

TFiasRecord Record(const std::string& type, const std::vector<std::pair<std::string, std::string>>& fields) {
  TFiasRecord record(type);
  for (const auto& [code, value] : fields) record.Add(code, value);
  return record;
}

// Characters of UTF-8 text.
size_t Characters(const std::string& text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// Asks `done` until it holds or `timeout` has passed; whether it held.
template <class F>
bool WaitUntil(F done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A field of a record that may not have come.
std::string Got(const std::optional<TFiasRecord>& record, const char* code) {
  return record ? record->FieldOr(code, "<absent>") : "<no record>";
}

struct TIssueRecord {
  std::string RegisterId, RoomNo, CardNo;
  bool IsCopy = false;
};

struct FiasLinkTest : testsupport::TProgramFixture {
  std::uint16_t fiasPort = 0;  // server mode

  void TearDown() override {
    if (!program) return;
    TProgramFixture::TearDown();
    EXPECT_FALSE(fs::exists(dir / "T307V9Sim" / "overlap"));
  }

  fs::path Port(const std::string& name) { return dir / "T307V9Sim" / name; }
  // Waits until a card call on the port, given a delay, is at the encoder.
  bool AtTheEncoder(const std::string& name) {
    return WaitUntil([&] { return fs::exists(Port(name) / "delaying"); }, 10s);
  }
  void AddPort(const std::string& name) {
    fs::create_directories(Port(name));
    testsupport::WriteFile(Port(name) / "card", Blank);
  }
  // The card lying on the port's encoder.
  TGuestCardInfo Card(const std::string& name) {
    const std::string bytes = testsupport::ReadFile(Port(name) / "card");
    TGuestCardInfo info{};
    std::memcpy(&info, bytes.data(), std::min(bytes.size(), sizeof info));
    return info;
  }
  // How many cards the stand-in has written on the port.
  size_t Written(const std::string& name) {
    std::ifstream in(Port(name) / "written");
    size_t count = 0;
    for (std::string line; std::getline(in, line);) count += line.rfind("RoomNo=", 0) == 0;
    return count;
  }

  // Starts the program with `ini` after its XML port (lines ended by "\n"); in server mode
  // waits for the FIAS port it bound.
  void Start(const std::string& ini, bool server = true) {
    Launch(Crlf("[SysOption]\nDoorlockPortNo=0\n" + ini), [&] {
      if (!server) return;
      const auto fias = program->WaitForLinePrefix("FIAS 监听端口: ");
      ASSERT_TRUE(fias) << program->Stdout() << program->Stderr();
      fiasPort = static_cast<std::uint16_t>(std::stoi(*fias));
    });
  }

  // A PMS connected in server mode, its handshake done (it sends LS at once).
  std::unique_ptr<TFiasPeer> Pms(const char* source = nullptr) {
    auto pms = TFiasPeer::Connect(fiasPort, source);
    EXPECT_EQ(pms->Handshake().size(), 4u);
    return pms;
  }

  size_t LogCount(const std::string& text) {
    const auto lines = LogLines();
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    }));
  }

  std::vector<TIssueRecord> Records() {
    std::vector<TIssueRecord> records;
    {
      QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "fias-link");
      db.setDatabaseName(QString::fromStdString((dir / "Client.db").string()));
      EXPECT_TRUE(db.open());
      QSqlQuery query("select RegisterId, RoomNo, CardNo, IsCopy from T_IssueCardRecord order by Id", db);
      while (query.next())
        records.push_back({query.value(0).toString().toStdString(),
                           query.value(1).toString().toStdString(),
                           query.value(2).toString().toStdString(), query.value(3).toInt() != 0});
    }
    QSqlDatabase::removeDatabase("fias-link");
    return records;
  }
};

const char* const TwoEncoders =
    "[DoorlockOption]\nPortName=COM1\nSaveDoorlockRecord=1\nUseNativeDoorlockDb=1\n"
    "EncoderTimeoutSeconds=2\nEncoders=2\n[Encoder:2]\nPortName=COM2\n";

TEST_F(FiasLinkTest, HandshakeInServerModeAndAgainAfterASecondLs) {
  const std::uint16_t metricsPort = FreePort();
  Start("MetricsPort=" + std::to_string(metricsPort) +
        "\n[Fias]\nMode=server\nPort=0\nListenAddress=127.0.0.1\n");
  WaitForMetrics(metricsPort);
  auto pms = TFiasPeer::Connect(fiasPort);
  // The PMS begins at once: the first record it gets is the answer to its LS, no LS of ours.
  for (int round = 0; round < 2; ++round) {
    pms->Send(Record("LS", {{"DA", Day(0)}, {"TI", "120000"}}));
    const auto description = pms->Next();
    ASSERT_TRUE(description);
    EXPECT_EQ(description->Type, "LD");
    EXPECT_EQ(description->Field("IF"), "DL");
    EXPECT_FALSE(description->FieldOr("V#").empty());
    EXPECT_LE(description->FieldOr("V#").size(), 10u);
    std::vector<std::string> declared;
    for (auto record = pms->Next(); record && record->Type == "LR"; record = pms->Next())
      declared.push_back(record->FieldOr("RI") + ":" + record->FieldOr("FL"));
    const std::vector<std::string> wanted{"KR:KCKTRNWSDATIG#GNGAGDDT", "KD:KCRNWSDATIG#",
                                          "KZ:KCWSDATIASCTRNGD", "KA:ASCTKCWSDATIG#"};
    EXPECT_EQ(declared, wanted);  // the record that ended the loop was LA (checked below)
    pms->Send(Record("LA", {{"DA", Day(0)}, {"TI", "120001"}}));
  }
  // LA is answered with nothing; the link is logged up once.
  pms->Send(Record("KZ", {}));
  const auto read = pms->Next();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Type, "KZ");
  EXPECT_EQ(LogCount("FIAS 链路已建立"), 1u);
  // A service's journal hears that the link is up, not only of its troubles.
  EXPECT_TRUE(program->WaitForErrorText("FIAS 链路已建立：")) << program->Stderr();
  EXPECT_GE(LogCount("FIAS 收到：LS|"), 2u);
  EXPECT_GE(LogCount("FIAS 发送：LD|"), 2u);

  // The link's state and its records by type, in the service's figures.
  testsupport::TClient http(metricsPort);
  http.Send("GET /metrics HTTP/1.0\r\n\r\n");
  const std::string metrics = http.ReadToEnd().value_or("");
  for (const char* series :
       {"\ndoorlock_fias_link_state 2\n", "\ndoorlock_fias_records_total{direction=\"in\",type=\"LS\"} 2\n",
        "\ndoorlock_fias_records_total{direction=\"in\",type=\"LA\"} 2\n",
        "\ndoorlock_fias_records_total{direction=\"out\",type=\"LR\"} 8\n",
        "\ndoorlock_fias_records_total{direction=\"in\",type=\"KZ\"} 1\n",
        "\ndoorlock_fias_records_total{direction=\"out\",type=\"KZ\"} 1\n"})
    EXPECT_NE(metrics.find(series), std::string::npos) << series << metrics;
}

TEST_F(FiasLinkTest, KeyRequestsAnswerWhatTheEncoderDid) {
  AddPort("COM2");
  Start(std::string(TwoEncoders) +
        "[Fias]\nMode=server\nPort=0\nListenAddress=127.0.0.1\nWorkstations=FD1=1,FD2=2\n");
  auto pms = Pms();
  const std::string out = Day(2);
  struct TCase {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Fields;
    const char* Status;
    const char* Text;     // a part of CT
    const char* OnPort;   // where the cards go
    size_t Cards;
    size_t NewRecords;
    const char* Setup = nullptr;  // a stand-in file put on COM1 first ("fail", "hang")
  };
  const TCase cases[] = {
      {"new card", {{"KC", "1"}, {"RN", "0101"}, {"G#", "701"}, {"GN", "张三"}, {"GD", out}},
       "OK", "发卡成功", "COM1", 1, 1},
      {"duplicate", {{"WS", "FD1"}, {"RN", "0101"}, {"G#", "701"}, {"GD", out}, {"KT", "D"}}, "OK", "", "COM1", 1, 1},
      {"duplicate of another reservation's key", {{"WS", "FD1"}, {"RN", "0101"}, {"G#", "702"}, {"GD", out}, {"KT", "D"}},
       "UR", "702", "COM1", 0, 1},
      {"duplicate of a key never made", {{"WS", "FD1"}, {"RN", "0303"}, {"G#", "703"}, {"GD", out}, {"KT", "D"}},
       "UR", "新卡", "COM1", 0, 1},  // the attempt is recorded, as every refused card is
      {"encoder by number", {{"KC", "02"}, {"RN", "0201"}, {"G#", "704"}, {"GD", out}}, "OK", "", "COM2", 1, 1},
      {"workstation's encoder", {{"WS", "FD2"}, {"RN", "0202"}, {"G#", "705"}, {"GD", out}}, "OK", "", "COM2", 1, 1},
      {"workstation in lower case", {{"WS", "fd2"}, {"RN", "0202"}, {"G#", "706"}, {"GD", out}}, "OK", "", "COM2", 1, 1},
      {"workstation with blanks", {{"WS", " FD2 "}, {"RN", "0202"}, {"G#", "707"}, {"GD", out}}, "OK", "", "COM2", 1, 1},
      {"KC sent with no data: the workstation's encoder",
       {{"KC", ""}, {"WS", "FD2"}, {"RN", "0202"}, {"G#", "717"}, {"GD", out}, {"DT", ""}}, "OK", "", "COM2", 1, 1},
      {"unlisted workstation", {{"WS", "FD9"}, {"RN", "0101"}, {"G#", "708"}, {"GD", out}}, "UR", "FD9", "COM1", 0, 0},
      {"no workstation and no encoder", {{"RN", "0101"}, {"G#", "709"}, {"GD", out}}, "UR", "WS", "COM1", 0, 0},
      {"unknown encoder", {{"KC", "9"}, {"RN", "0101"}, {"G#", "710"}, {"GD", out}}, "UR", "KC", "COM1", 0, 0},
      {"room not in the map", {{"KC", "1"}, {"RN", "12A"}, {"G#", "711"}, {"GD", out}}, "UR", "房间对照表", "COM1", 0, 0},
      {"check-out already past", {{"KC", "1"}, {"RN", "0101"}, {"G#", "712"}, {"GD", Day(-1)}}, "UR", "GD", "COM1", 0, 0},
      {"K# out of range", {{"KC", "1"}, {"RN", "0101"}, {"G#", "713"}, {"GD", out}, {"K#", "10"}}, "UR", "K#", "COM1", 0, 0},
      {"one-shot key", {{"KC", "1"}, {"RN", "0101"}, {"G#", "714"}, {"GD", out}, {"KT", "O"}}, "UR", "一次性", "COM1", 0, 0},
      {"encoder failure", {{"KC", "1"}, {"RN", "0101"}, {"G#", "715"}, {"GD", out}}, "RY", "写卡失败", "COM1", 0, 1, "fail"},
      {"hung encoder", {{"KC", "1"}, {"RN", "0101"}, {"G#", "716"}, {"GD", out}}, "BY", "2 秒", "COM1", 0, 1, "hang"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Setup && std::string(c.Setup) == "fail") testsupport::WriteFile(Port("COM1") / "fail", "4");
    if (c.Setup && std::string(c.Setup) == "hang") testsupport::WriteFile(Port("COM1") / "hang", "");
    const size_t cardsBefore = Written(c.OnPort);
    const size_t recordsBefore = Records().size();
    auto request = Record("KR", c.Fields);
    request.Add("DA", Day(0)).Add("TI", "000000");
    pms->Send(request);
    const auto answer = pms->NextOf("KA", 20s);
    fs::remove(Port("COM1") / "hang");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Field("AS"), c.Status);
    EXPECT_NE(answer->FieldOr("CT").find(c.Text), std::string::npos) << answer->Text();
    EXPECT_LE(Characters(answer->FieldOr("CT")), 40u) << answer->Text();
    EXPECT_EQ(answer->Field("G#"), request.Field("G#"));
    EXPECT_EQ(answer->FieldOr("KC"), request.FieldOr("KC"));
    EXPECT_EQ(answer->FieldOr("WS"), request.FieldOr("WS"));
    EXPECT_EQ(answer->FieldOr("DA").size(), 6u);
    EXPECT_EQ(Written(c.OnPort) - cardsBefore, c.Cards);
    const auto records = Records();
    ASSERT_EQ(records.size() - recordsBefore, c.NewRecords);
    for (size_t i = recordsBefore; i < records.size(); ++i) {
      EXPECT_EQ(records[i].RegisterId, request.FieldOr("G#"));
      // The room key is the number on the card: no building or floor code, no leading zeros.
      EXPECT_EQ(records[i].RoomNo, std::to_string(std::stoi(request.FieldOr("RN"))));
      EXPECT_EQ(records[i].IsCopy, request.FieldOr("KT") == "D");
    }
  }
  EXPECT_EQ(Written("COM2"), 5u);
  EXPECT_GE(LogCount("房间(0101)发卡成功"), 2u);
  EXPECT_GE(LogCount("FIAS 发送：KA|ASUR|"), 7u);
}

TEST_F(FiasLinkTest, KeysAsThePublicFiasTextWritesThem) {
  testsupport::WriteFile(dir / "FiasRooms.ini", "[Rooms]\r\n101A=1011\r\n");
  Start("[DoorlockOption]\nPortName=COM1\nSaveDoorlockRecord=1\nUseNativeDoorlockDb=1\n"
        "[Fias]\nMode=server\nPort=0\nListenAddress=127.0.0.1\nCheckInTime=14:00\n");
  auto pms = Pms();
  const auto hour = [] {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_hour;
  };
  const auto stamp = [](int hoursAhead) {
    const std::time_t when = std::time(nullptr) + hoursAhead * 3600;
    std::tm local{};
    localtime_r(&when, &local);
    char date[16], time[16];
    std::strftime(date, sizeof date, "%y%m%d", &local);
    std::strftime(time, sizeof time, "%H%M%S", &local);
    return std::make_pair(std::string(date), std::string(time));
  };
  struct TCase {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Fields;
    const char* Status;
    std::uint32_t CardRoom = 0;  // on the card written; 0: no card
    int StartInDays = 0;         // the card's first day from today
    int StartHour = -1;          // -1: the hour now
  };
  const auto ahead = stamp(3);
  const TCase cases[] = {
      {"departure HH:MM", {{"RN", "0101"}, {"GD", Day(2)}, {"DT", "12:00"}}, "OK", 101},
      {"departure HHMM", {{"RN", "0101"}, {"GD", Day(2)}, {"DT", "1200"}}, "OK", 101},
      {"key coder 01", {{"KC", "01"}, {"RN", "0102"}, {"GD", Day(2)}, {"DT", "11:00"}}, "OK", 102},
      {"room from the map", {{"RN", "101A"}, {"GD", Day(2)}, {"DT", "11:00"}}, "OK", 1011},
      {"room not in the map", {{"RN", "101B"}, {"GD", Day(2)}}, "UR"},
      {"stamp three hours ahead",
       {{"RN", "0103"}, {"GD", Day(2)}, {"DA", ahead.first}, {"TI", ahead.second}}, "OK", 103},
      {"advance key", {{"RN", "0104"}, {"GA", Day(1)}, {"GD", Day(3)}, {"DT", "12:00"}}, "OK", 104, 1, 14},
      {"one-shot key", {{"RN", "0105"}, {"GD", Day(2)}, {"KT", "O"}}, "UR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const size_t written = Written("COM1");
    const int hourBefore = hour();
    pms->Send(Record("KR", c.Fields));
    const auto answer = pms->NextOf("KA", 20s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Field("AS"), c.Status) << answer->Text();
    if (!c.CardRoom) {
      EXPECT_EQ(Written("COM1"), written);
      continue;
    }
    ASSERT_EQ(Written("COM1"), written + 1);
    const auto card = Card("COM1");
    EXPECT_EQ(card.RoomNo, c.CardRoom);
    const std::string first = Day(c.StartInDays);
    EXPECT_EQ(card.StartYear % 100, std::stoi(first.substr(0, 2)));
    EXPECT_EQ(card.StartMonth, std::stoi(first.substr(2, 2)));
    EXPECT_EQ(card.StartDay, std::stoi(first.substr(4, 2)));
    if (c.StartHour >= 0)
      EXPECT_EQ(card.StartHour, c.StartHour);
    else
      EXPECT_TRUE(card.StartHour == hourBefore || card.StartHour == hour()) << card.StartHour;
  }
  const auto records = Records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(std::count_if(records.begin(), records.end(), [](const auto& r) { return r.RoomNo == "1011"; }), 1);
  // KZ gives the room as the PMS wrote it: the map's, or the last KR's digits for that card.
  const auto read = [&] {
    pms->Send(Record("KZ", {}));
    return Got(pms->NextOf("KZ"), "RN");
  };
  EXPECT_EQ(read(), "0104");
  pms->Send(Record("KR", {{"RN", "101A"}, {"GD", Day(2)}}));
  ASSERT_EQ(Got(pms->NextOf("KA"), "AS"), "OK");
  EXPECT_EQ(read(), "101A");
}

TEST_F(FiasLinkTest, SeveralKeysOneCardAtATime) {
  Start("[DoorlockOption]\nPortName=COM1\nSaveDoorlockRecord=1\nEncoderTimeoutSeconds=4\n"
        "[Fias]\nMode=server\nPort=0\nListenAddress=127.0.0.1\n");
  auto pms = Pms();
  // The front desk takes the first card off and puts a blank one on.
  pms->Send(Record("KR", {{"RN", "0101"}, {"GD", Day(2)}, {"K#", "2"}, {"G#", "1"}}));
  ASSERT_TRUE(WaitUntil([&] { return Written("COM1") == 1; }, 10s));
  testsupport::WriteFile(Port("COM1") / "card", Blank);
  auto answer = pms->NextOf("KA", 20s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Field("AS"), "OK");
  EXPECT_EQ(answer->Field("CT"), "已写入 2 张卡");
  EXPECT_EQ(Written("COM1"), 2u);

  // Nobody changes the card: one card, never the same card counted twice.
  pms->Send(Record("KR", {{"RN", "0102"}, {"GD", Day(2)}, {"K#", "2"}, {"G#", "2"}}));
  answer = pms->NextOf("KA", 20s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Field("AS"), "RY");
  EXPECT_NE(answer->FieldOr("CT").find("1 张"), std::string::npos) << answer->Text();
  EXPECT_EQ(Written("COM1"), 3u);
  EXPECT_EQ(Records().size(), 3u);
}

TEST_F(FiasLinkTest, ReadAndEraseOnABlankAndOnAWrittenCard) {
  Start("[Fias]\nMode=server\nPort=0\nListenAddress=127.0.0.1\n");
  auto pms = Pms();
  const auto ask = [&](const std::string& type, const std::string& room = "0305") {
    pms->Send(Record(type, {{"KC", "1"}, {"WS", "FD1"}, {"RN", room}}));
    return pms->NextOf(type == "KZ" ? "KZ" : "KA").value_or(TFiasRecord("none"));
  };
  auto read = ask("KZ");
  EXPECT_EQ(read.Field("AS"), "RY");  // a blank card is no guest card: nothing to read
  EXPECT_FALSE(read.Field("RN"));
  EXPECT_NE(read.FieldOr("CT").find("空白卡"), std::string::npos) << read.Text();
  auto erased = ask("KD");
  EXPECT_EQ(erased.Field("AS"), "OK");  // nothing to erase on a blank card
  EXPECT_NE(erased.FieldOr("CT").find("空白卡"), std::string::npos) << erased.Text();

  pms->Send(Record("KR", {{"RN", "0305"}, {"GD", Day(3)}, {"G#", "9"}}));
  ASSERT_EQ(Got(pms->NextOf("KA"), "AS"), "OK");
  read = ask("KZ");
  EXPECT_EQ(read.Field("AS"), "OK");
  EXPECT_EQ(read.Field("KC"), "1");
  EXPECT_EQ(read.Field("WS"), "FD1");
  EXPECT_EQ(read.Field("RN"), "0305");  // as the KR wrote it, leading zero and all
  // Only the fields a KZ has: the card's first day is no guest's arrival (GA).
  const std::set<std::string> kzFields{"AS", "CT", "KC", "RN", "WS", "DA", "DT",
                                       "GN", "G#", "GD", "KO", "SI", "TI"};
  for (const auto& field : read.Fields) EXPECT_TRUE(kzFields.count(field.first)) << read.Text();
  // The card counts whole days from its start: a stay from before noon to noon on the third day
  // is more than three days, so the card's last day is then one later.
  const auto gd = read.FieldOr("GD");
  EXPECT_TRUE(gd == Day(3) || gd == Day(4)) << gd;

  // KD erases only the room's own key.
  const std::string written = testsupport::ReadFile(Port("COM1") / "card");
  erased = ask("KD", "0202");
  EXPECT_EQ(erased.Field("AS"), "RY");
  EXPECT_NE(erased.FieldOr("CT").find("0305"), std::string::npos) << erased.Text();
  EXPECT_EQ(testsupport::ReadFile(Port("COM1") / "card"), written);
  erased = ask("KD");
  EXPECT_EQ(erased.Field("AS"), "OK");
  EXPECT_EQ(testsupport::ReadFile(Port("COM1") / "card"), Blank);
  EXPECT_EQ(ask("KZ").Field("AS"), "RY");

  // No card at all: a check-out needs none.
  fs::remove(Port("COM1") / "card");
  erased = ask("KD");
  EXPECT_EQ(erased.Field("AS"), "OK");
  EXPECT_NE(erased.FieldOr("CT").find("没有卡"), std::string::npos) << erased.Text();
  EXPECT_EQ(Got(pms->Next(0ms), "AS"), "<no record>");
  // A KD names its room.
  pms->Send(Record("KD", {{"KC", "1"}}));
  EXPECT_EQ(Got(pms->NextOf("KA"), "AS"), "UR");
}

// The date `days` from today as an XML request writes it (yyyy-MM-dd).
std::string IsoDay(int days) {
  const std::string day = Day(days);
  return "20" + day.substr(0, 2) + "-" + day.substr(2, 2) + "-" + day.substr(4, 2);
}

// An XML IssueCard for room `room` (no building or floor code: the room key is the number, as
// FIAS keys it) of reservation `reservation`.
std::string XmlKey(const std::string& reservation, const std::string& room, const std::string& inDate,
                   const std::string& inTime, bool copy) {
  return "<DoorRequest type=\"IssueCard\"><Id>x</Id><RegisterId>" + reservation +
         "</RegisterId><Building></Building><Floor></Floor><Room>" + room +
         "</Room><Guest>G</Guest><InDate>" + inDate + "</InDate><InTime>" + inTime + "</InTime><OutDate>" +
         IsoDay(2) + "</OutDate><OutTime>12:00</OutTime><IsCopy>" + (copy ? "1" : "0") + "</IsCopy></DoorRequest>";
}

bool SameStart(const TGuestCardInfo& a, const TGuestCardInfo& b) {
  return a.StartYear == b.StartYear && a.StartMonth == b.StartMonth && a.StartDay == b.StartDay &&
         a.StartHour == b.StartHour;
}

// Keys belong to reservations, with the default settings (the room's times not kept). Guest A
// (31717) arrived yesterday: a desk made A's key then, over XML. Tomorrow's guest B (31720) gets
// a key in advance; A then asks for a second key; a sharer (31719) has keys of the same room;
// A checks out while other keys lie on the encoder.
TEST_F(FiasLinkTest, ADuplicateCopiesItsOwnReservationsKeyAndACheckOutErasesOnlyThat) {
  Start("[Fias]\nMode=server\nPort=0\nListenAddress=127.0.0.1\n");
  auto pms = Pms();
  const auto kr = [&](std::vector<std::pair<std::string, std::string>> fields) {
    pms->Send(Record("KR", fields));
    return pms->NextOf("KA", 20s).value_or(TFiasRecord("none"));
  };
  EXPECT_NE(Ask(XmlKey("31717", "257", IsoDay(-1), "14:00", false)).find("<ResultCode>200</ResultCode>"),
            std::string::npos);
  const std::string aKey = testsupport::ReadFile(Port("COM1") / "card");
  const auto a = Card("COM1");
  EXPECT_EQ(a.StartHour, 14);

  ASSERT_EQ(kr({{"RN", "257"}, {"G#", "31720"}, {"GA", Day(1)}, {"GD", Day(3)}}).FieldOr("AS"), "OK");
  const std::string bKey = testsupport::ReadFile(Port("COM1") / "card");
  EXPECT_EQ(Card("COM1").StartDay, std::stoi(Day(1).substr(4, 2)));

  // A's duplicate opens tonight: it starts when A's key started, not when B's will.
  const auto copy = kr({{"RN", "257"}, {"G#", "31717"}, {"KT", "D"}, {"GD", Day(1)}});
  EXPECT_EQ(copy.FieldOr("AS"), "OK") << copy.Text();
  EXPECT_TRUE(SameStart(Card("COM1"), a));
  EXPECT_EQ(Card("COM1").NewCard, 0);

  // A sharer's new key, then its duplicate: the same start.
  ASSERT_EQ(kr({{"RN", "257"}, {"G#", "31719"}, {"GD", Day(2)}}).FieldOr("AS"), "OK");
  const auto sharer = Card("COM1");
  ASSERT_EQ(kr({{"RN", "257"}, {"G#", "31719"}, {"KT", "D"}, {"GD", Day(2)}}).FieldOr("AS"), "OK");
  EXPECT_TRUE(SameStart(Card("COM1"), sharer));
  const std::string sharerKey = testsupport::ReadFile(Port("COM1") / "card");

  // A checks out: only A's own card is erased.
  const auto checkOut = [&] {
    pms->Send(Record("KD", {{"RN", "257"}, {"G#", "31717"}}));
    return pms->NextOf("KA", 20s).value_or(TFiasRecord("none"));
  };
  struct TOnEncoder {
    const char* Name;
    const std::string* Card;  // null: no card
    const char* Status;
    const char* Text;         // a part of CT
    bool Erased;
  } cases[] = {
      {"the sharer's duplicate", &sharerKey, "RY", "31719", false},
      {"the next guest's advance key", &bKey, "RY", "31720", false},
      {"the departing guest's own card", &aKey, "OK", "注销卡成功", true},
      {"no card", nullptr, "OK", "没有卡", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Card)
      testsupport::WriteFile(Port("COM1") / "card", *c.Card);
    else
      fs::remove(Port("COM1") / "card");
    const auto answer = checkOut();
    EXPECT_EQ(answer.FieldOr("AS"), c.Status) << answer.Text();
    EXPECT_NE(answer.FieldOr("CT").find(c.Text), std::string::npos) << answer.Text();
    EXPECT_EQ(answer.FieldOr("CT").find("G"), std::string::npos);  // no guest name
    if (c.Card) {
      EXPECT_EQ(testsupport::ReadFile(Port("COM1") / "card"), c.Erased ? Blank : *c.Card);
    }
  }

  // The ledger holds every key with its reservation.
  std::vector<std::string> ledger;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "fias-ledger");
    db.setDatabaseName(QString::fromStdString((dir / "Client.db").string()));
    EXPECT_TRUE(db.open());
    QSqlQuery query("select RoomNo, RegisterId, IsCopy, Written from T_KeyLedger order by IssuedAt", db);
    while (query.next())
      ledger.push_back(query.value(0).toString().toStdString() + ":" + query.value(1).toString().toStdString() +
                       (query.value(2).toInt() ? " copy" : " new") + (query.value(3).toInt() ? "" : " unwritten"));
  }
  QSqlDatabase::removeDatabase("fias-ledger");
  EXPECT_EQ(ledger, (std::vector<std::string>{"257:31717 new", "257:31720 new", "257:31717 copy",
                                               "257:31719 new", "257:31719 copy"}));
}

// With the room's times kept, an XML copy card starts with the room's current guest's key, not
// with a key made in advance over FIAS for tomorrow's guest.
TEST_F(FiasLinkTest, AnXmlCopyAfterAnAdvanceKeyStartsWithTheCurrentGuestsKey) {
  Start("[DoorlockOption]\nPortName=COM1\nUseNativeDoorlockDb=1\n[Fias]\nMode=server\nPort=0\nListenAddress=127.0.0.1\n");
  auto pms = Pms();
  ASSERT_NE(Ask(XmlKey("R1", "258", IsoDay(0), "00:00", false)).find("<ResultCode>200</ResultCode>"),
            std::string::npos);
  const auto current = Card("COM1");
  pms->Send(Record("KR", {{"RN", "258"}, {"G#", "R2"}, {"GA", Day(1)}, {"GD", Day(3)}}));
  ASSERT_EQ(Got(pms->NextOf("KA", 20s), "AS"), "OK");
  EXPECT_FALSE(SameStart(Card("COM1"), current));
  ASSERT_NE(Ask(XmlKey("R1", "258", IsoDay(0), "00:00", true)).find("<ResultCode>200</ResultCode>"),
            std::string::npos);
  EXPECT_TRUE(SameStart(Card("COM1"), current));
}

// A control character in a field (a line break in a guest's name that would plant a line of its
// own in the log, a NUL in a reservation) is refused naming the field, and never reaches the log,
// the store or the encoder as it is.
TEST_F(FiasLinkTest, AControlCharacterInAFieldIsRefusedAndReachesNeitherTheLogNorTheStore) {
  Start("[DoorlockOption]\nPortName=COM1\nSaveDoorlockRecord=1\n[Fias]\nMode=server\nPort=0\nListenAddress=127.0.0.1\n");
  auto pms = Pms();
  const std::string forged = "房间(0999)发卡成功";
  const struct {
    const char* Field;
    std::string Value;
  } cases[] = {
      {"GN", "Zhang\r\n2026-12-18 10:00:00 " + forged},
      {"G#", std::string("47\0" "11", 5)},
      {"WS", "FD1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Field);
    auto request = Record("KR", {{"RN", "0101"}, {"GD", Day(2)}, {"G#", "4711"}, {"GN", "Zhang"}});
    for (auto& [code, value] : request.Fields)
      if (code == c.Field) value = c.Value;
    if (!request.Field(c.Field)) request.Add(c.Field, c.Value);
    pms->Send(request);
    const auto answer = pms->NextOf("KA", 20s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Field("AS"), "UR");
    EXPECT_EQ(answer->FieldOr("CT"), std::string(c.Field) + " 无效，本次操作未执行");
  }
  EXPECT_EQ(Written("COM1"), 0u);
  EXPECT_TRUE(Records().empty());
  for (const auto& line : LogLines()) {
    EXPECT_NE(line.rfind(forged, 0), 0u) << line;  // no line of its own
    EXPECT_EQ(line.find_first_of(std::string("\r\n\0", 3)), std::string::npos) << line;
  }
  EXPECT_GE(LogCount("GNZhang\\x0D\\x0A2026-12-18"), 1u);  // the record as received, escaped
}

TEST_F(FiasLinkTest, AHungEncoderAnswersEveryQueuedRequestByItsDeadline) {
  Start("[DoorlockOption]\nPortName=COM1\nEncoderTimeoutSeconds=2\n"
        "[Fias]\nMode=server\nPort=0\nListenAddress=127.0.0.1\n");
  auto pms = Pms();
  testsupport::WriteFile(Port("COM1") / "hang", "");
  const auto started = std::chrono::steady_clock::now();
  std::string burst;
  for (int i = 0; i < 100; ++i)
    burst += Record("KZ", {{"WS", std::to_string(i)}}).Frame(fias::TFiasCharset::Utf8);
  pms->SendRaw(burst);
  size_t busy = 0, full = 0, fullFirst = 0;
  for (size_t i = 0; i < 100; ++i) {
    const auto answer = pms->NextOf("KZ", 20s);
    ASSERT_TRUE(answer) << i;
    busy += answer->Field("AS") == "BY";
    const bool refused = answer->FieldOr("CT").find("等待中的请求已满") != std::string::npos;
    full += refused;
    fullFirst += refused && fullFirst == i;
  }
  const auto took = std::chrono::steady_clock::now() - started;
  fs::remove(Port("COM1") / "hang");
  EXPECT_EQ(busy, 100u);
  // Beyond the queue's 64, the rest are refused at once, before any queued one is answered; the
  // queued ones each end by their deadline from arrival, not one deadline after another (that
  // took 25 s for 12).
  EXPECT_GE(full, 30u);
  EXPECT_EQ(fullFirst, full);
  EXPECT_LT(took, 10s);
  EXPECT_GE(LogCount("个请求在等待"), 1u);
}

TEST_F(FiasLinkTest, RecordsAsTheStreamBringsThem) {
  Start("[Fias]\nMode=server\nPort=0\nListenAddress=127.0.0.1\n");
  auto pms = TFiasPeer::Connect(fiasPort);
  // An LS in one-byte pieces after bytes before its STX.
  const std::string ls = "noise\r\n" + Record("LS", {{"DA", Day(0)}, {"TI", "120000"}}).Frame(fias::TFiasCharset::Utf8);
  for (const char c : ls) pms->SendRaw(std::string(1, c));
  ASSERT_TRUE(pms->NextOf("LA"));
  pms->Send(Record("LA", {}));
  // An over-long record is dropped with one log line; the records after it still count.
  pms->SendRaw(STX + "KZ|CT" + std::string(9000, 'x') + "|" + ETX);
  pms->SendRaw(Record("XX", {}).Frame(fias::TFiasCharset::Utf8));
  // Three records in one write.
  pms->SendRaw(Record("KZ", {{"WS", "A"}}).Frame(fias::TFiasCharset::Utf8) +
               Record("XX", {{"AB", "1"}}).Frame(fias::TFiasCharset::Utf8) +
               Record("KZ", {{"WS", "B"}}).Frame(fias::TFiasCharset::Utf8));
  EXPECT_EQ(Got(pms->NextOf("KZ"), "WS"), "A");
  EXPECT_EQ(Got(pms->NextOf("KZ"), "WS"), "B");
  EXPECT_EQ(LogCount("超过 8192 字节，已丢弃"), 1u);
  // A type the program does not handle is logged once, however often it comes (within a minute).
  EXPECT_EQ(LogCount("FIAS 记录类型 XX 不处理"), 1u);
  EXPECT_EQ(LogCount("FIAS 收到：XX|"), 1u);
}

TEST_F(FiasLinkTest, ALiveLinkIsReplacedOnlyFromItsOwnAddressAndStrangersAreRefused) {
  const std::uint16_t metricsPort = FreePort();
  Start("MetricsPort=" + std::to_string(metricsPort) +
        "\n[Fias]\nMode=server\nPort=0\nListenAddress=0.0.0.0\nAllowedPeers=127.0.0.1, 127.0.0.2\n");
  WaitForMetrics(metricsPort);
  EXPECT_NE(program->Stdout().find("FIAS 监听地址 0.0.0.0:" + std::to_string(fiasPort) +
                                   "（本机所有地址），只接受 AllowedPeers 所列地址的连接：127.0.0.1, 127.0.0.2"),
            std::string::npos)
      << program->Stdout();
  // The PMS back from its own address after a fault takes the link over.
  auto first = Pms();
  auto second = Pms();
  EXPECT_TRUE(first->ClosedByProgram());
  second->Send(Record("KZ", {{"WS", "2"}}));
  EXPECT_EQ(Got(second->NextOf("KZ"), "WS"), "2");
  EXPECT_EQ(LogCount("取代了来自 127.0.0.1 的原有连接"), 1u);

  // Another allowed address cannot take the live link, not even while a card is being written
  // for it: the answer still goes to the PMS that asked.
  testsupport::WriteFile(Port("COM1") / "delay", "1500");
  second->Send(Record("KR", {{"RN", "0101"}, {"GD", Day(1)}, {"G#", "4711"}}));
  second->Send(Record("LS", {}));  // answered at once, after the KR has been handed on
  ASSERT_TRUE(second->NextOf("LA"));
  auto other = TFiasPeer::Connect(fiasPort, "127.0.0.2");
  EXPECT_TRUE(other->ClosedByProgram());
  const auto answer = second->NextOf("KA", 20s);
  EXPECT_EQ(Got(answer, "AS"), "OK");
  EXPECT_EQ(Got(answer, "G#"), "4711");
  EXPECT_EQ(LogCount("FIAS 链路拒绝来自 127.0.0.2 的连接：来自 127.0.0.1 的链路仍在使用"), 1u);

  auto stranger = TFiasPeer::Connect(fiasPort, "127.0.0.3");
  EXPECT_TRUE(stranger->ClosedByProgram());
  EXPECT_EQ(LogCount("FIAS 链路拒绝来自 127.0.0.3"), 1u);
  // The allowed link stays.
  second->Send(Record("KZ", {{"WS", "3"}}));
  EXPECT_EQ(Got(second->NextOf("KZ"), "WS"), "3");

  // The stranger counts among the refused peers, on the one counter the XML listener counts on
  // too; an allowed peer turned away for the live link does not.
  testsupport::TClient http(metricsPort);
  http.Send("GET /metrics HTTP/1.0\r\n\r\n");
  const std::string metrics = http.ReadToEnd().value_or("");
  EXPECT_NE(metrics.find("\ndoorlock_refused_peers_total 1\n"), std::string::npos) << metrics;
  const std::string help = "# HELP doorlock_refused_peers_total ";
  EXPECT_EQ(metrics.find(help), metrics.rfind(help)) << metrics;
}

TEST_F(FiasLinkTest, ClientModeConnectsShakesHandsAndReconnectsAfterThePmsCloses) {
  testsupport::TFiasPms pmsServer;
  Start("[Fias]\nMode=client\nHost=127.0.0.1\nPort=" + std::to_string(pmsServer.Port()) + "\n", false);
  auto link = pmsServer.Accept();
  ASSERT_TRUE(link);
  EXPECT_EQ(link->Handshake().size(), 4u);
  link->Send(Record("KZ", {{"WS", "1"}}));
  EXPECT_TRUE(link->NextOf("KZ"));
  link.reset();  // the PMS drops the link

  auto again = pmsServer.Accept(15s);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Handshake().size(), 4u);
  again->Send(Record("LE", {}));
  const auto bye = again->Next();  // LE is answered with LE
  EXPECT_EQ(bye ? bye->Type : "<none>", "LE");
  EXPECT_TRUE(again->ClosedByProgram());
  auto third = pmsServer.Accept(15s);  // LE ends the link; the program connects again
  ASSERT_TRUE(third);
  EXPECT_EQ(third->Handshake().size(), 4u);
  EXPECT_EQ(LogCount("FIAS 链路已断开"), 2u);  // once per lost link
}

TEST_F(FiasLinkTest, TheXmlListenerServesWhileTheLinkIsBusyAndBothReachTheEncoderInTurn) {
  AddPort("COM2");
  Start("[DoorlockOption]\nPortName=COM1\nEncoders=2\n[Encoder:2]\nPortName=COM2\n"
        "[Fias]\nMode=server\nPort=0\nListenAddress=127.0.0.1\n");
  auto pms = Pms();
  testsupport::WriteFile(Port("COM1") / "delay", "3000");
  pms->Send(Record("KR", {{"KC", "1"}, {"RN", "0101"}, {"GD", Day(1)}, {"G#", "1"}}));
  const auto ask = [&](const std::string& document) {
    testsupport::TClient client(port, 20s);
    client.Send(document + std::string(1, '\0'));
    return client.ReadToEnd().value_or("<time-out>");
  };
  // Another encoder answers the XML listener while the link's card is being written.
  EXPECT_NE(ask("<DoorRequest type=\"ReadCard\" encoder=\"2\"/>").find("<ResultCode>"), std::string::npos);
  EXPECT_FALSE(pms->Next(0ms));
  // The same encoder takes the XML card after the link's.
  const auto xml = ask(
      "<DoorRequest type=\"IssueCard\"><Id>x</Id><RegisterId>X</RegisterId><Building>00</Building>"
      "<Floor>01</Floor><Room>0102</Room><Guest>G</Guest><InDate>2026-01-01</InDate>"
      "<InTime>14:00</InTime><OutDate>2099-01-03</OutDate><OutTime>12:00</OutTime>"
      "<IsCopy>0</IsCopy></DoorRequest>");
  EXPECT_NE(xml.find("<ResultCode>200</ResultCode>"), std::string::npos) << xml;
  const auto answer = pms->NextOf("KA", 20s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Field("AS"), "OK");
  EXPECT_EQ(Written("COM1"), 2u);  // one after the other: the stand-in saw no overlap (TearDown)
}

TEST_F(FiasLinkTest, BadSettingsAreReportedAndLeaveTheLinkOff) {
  Start("[Fias]\nMode=server\nPort=0\nCharset=EBCDIC\nWorkstations=FD1=7\n", false);
  EXPECT_NE(program->Stderr().find("Charset"), std::string::npos) << program->Stderr();
  EXPECT_NE(program->Stderr().find("FD1=7"), std::string::npos) << program->Stderr();
  EXPECT_EQ(LogCount("FIAS 链路设置有误，未启用"), 1u);
  EXPECT_EQ(program->Stdout().find("FIAS 监听端口"), std::string::npos);
  // The XML listener serves as ever.
  testsupport::TClient client(port, 10s);
  client.Send(std::string("<DoorRequest type=\"ReadCard\"/>") + std::string(1, '\0'));
  EXPECT_TRUE(client.ReadToEnd());
}

// The types of the next `count` records the program sends ("<none>" where none came).
std::vector<std::string> Types(TFiasPeer& peer, size_t count) {
  std::vector<std::string> types;
  for (size_t i = 0; i < count; ++i) {
    const auto record = peer.Next();
    types.push_back(record ? record->Type : "<none>");
  }
  return types;
}

TFiasRecord StampedRecord(const std::string& type, std::chrono::seconds offset = 0s) {
  const auto [date, time] = testsupport::FiasStamp(offset);
  return Record(type, {{"DA", date}, {"TI", time}});
}

const std::vector<std::string> Description{"LD", "LR", "LR", "LR", "LR", "LA"};

TEST_F(FiasLinkTest, ThePmsBeginsTheHandshakeOrTheProgramDoesAfterThreeSeconds) {
  Start("[Fias]\nMode=server\nPort=0\nListenAddress=127.0.0.1\n");
  // A PMS that begins at once gets one round, and no LS of ours crosses it.
  auto eager = TFiasPeer::Connect(fiasPort);
  eager->Send(StampedRecord("LS"));
  EXPECT_EQ(Types(*eager, 6), Description);
  eager->Send(StampedRecord("LA"));
  EXPECT_FALSE(eager->Next(3500ms));
  eager.reset();

  // A PMS that waits gets our LS after about 3 s; its LA to it is answered with LD/LR/LA once,
  // and its next LA brings the link up.
  auto quiet = TFiasPeer::Connect(fiasPort);
  const auto opened = std::chrono::steady_clock::now();
  const auto hello = quiet->Next();
  const auto waited = std::chrono::steady_clock::now() - opened;
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->Type, "LS");
  EXPECT_EQ(hello->FieldOr("DA").size(), 6u);
  EXPECT_EQ(hello->FieldOr("TI").size(), 6u);
  EXPECT_GE(waited, 2500ms);
  EXPECT_LT(waited, 8s);
  quiet->Send(StampedRecord("LA"));
  EXPECT_EQ(Types(*quiet, 6), Description);
  quiet->Send(StampedRecord("LA"));
  quiet->Send(Record("KZ", {{"WS", "1"}}));
  const auto read = quiet->Next();  // the answer, and no second LD before it
  EXPECT_EQ(read ? read->Type : "<none>", "KZ");
  EXPECT_NE(Got(read, "AS"), "UR");
  EXPECT_EQ(LogCount("FIAS 链路已建立"), 2u);

  quiet->Send(Record("LE", {}));
  EXPECT_EQ(Types(*quiet, 1), std::vector<std::string>{"LE"});
  EXPECT_TRUE(quiet->ClosedByProgram());
}

TEST_F(FiasLinkTest, KeyRecordsBeforeTheHandshakeAreNotServed) {
  Start("[Fias]\nMode=server\nPort=0\nListenAddress=127.0.0.1\n");
  auto pms = TFiasPeer::Connect(fiasPort);
  pms->Send(Record("KR", {{"KC", "1"}, {"WS", "FD1"}, {"RN", "0101"}, {"GD", Day(1)}, {"G#", "4711"}}));
  const auto refused = pms->NextOf("KA");
  EXPECT_EQ(Got(refused, "AS"), "UR");
  EXPECT_EQ(Got(refused, "WS"), "FD1");
  EXPECT_EQ(Got(refused, "G#"), "<absent>");
  EXPECT_NE(Got(refused, "CT").find("链路尚未建立"), std::string::npos);
  pms->Send(Record("KZ", {{"WS", "FD1"}}));
  const auto unread = pms->NextOf("KZ");
  EXPECT_EQ(Got(unread, "AS"), "UR");
  EXPECT_EQ(Got(unread, "RN"), "<absent>");
  EXPECT_EQ(Written("COM1"), 0u);
  EXPECT_EQ(LogCount("的链路尚未完成 LS/LA 握手"), 1u);  // two records, one line

  // The same link once it is up.
  EXPECT_EQ(pms->Handshake().size(), 4u);
  pms->Send(Record("KR", {{"RN", "0101"}, {"GD", Day(1)}, {"G#", "4711"}}));
  EXPECT_EQ(Got(pms->NextOf("KA", 20s), "AS"), "OK");
  EXPECT_EQ(Written("COM1"), 1u);
}

TEST_F(FiasLinkTest, AQuietLinkMayBeTakenOverByAnotherAllowedPeer) {
  Start("[Fias]\nMode=server\nPort=0\nListenAddress=0.0.0.0\nAllowedPeers=127.0.0.1, 127.0.0.2\n"
        "LinkAliveSeconds=1\n");
  auto first = Pms();
  ASSERT_TRUE(first->NextOf("LS"));  // the alive check: a second has passed without a record
  auto second = Pms("127.0.0.2");
  EXPECT_TRUE(first->ClosedByProgram());
  second->Send(Record("KZ", {{"WS", "2"}}));
  EXPECT_EQ(Got(second->NextOf("KZ"), "WS"), "2");
}

TEST_F(FiasLinkTest, AStopAnswersTheKeyRecordInHandThenSaysLe) {
  Start("[Fias]\nMode=server\nPort=0\nListenAddress=127.0.0.1\n");
  auto pms = Pms();
  // Long enough for the stop to be under way before the card is written.
  testsupport::WriteFile(Port("COM1") / "delay", "2500");
  pms->Send(Record("KR", {{"RN", "0101"}, {"GD", Day(1)}, {"G#", "1"}}));
  ASSERT_TRUE(AtTheEncoder("COM1"));
  program->Signal(SIGTERM);
  ASSERT_TRUE(program->WaitForLine("接口监听服务器已经停止。")) << program->Stdout();
  // Stopping, the link takes no new key record but stays for the one at the encoder.
  pms->Send(Record("KR", {{"RN", "0102"}, {"GD", Day(1)}, {"G#", "2"}}));
  std::vector<TFiasRecord> records;
  while (auto record = pms->Next(20s)) records.push_back(std::move(*record));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2].Type, "LE");
  std::map<std::string, std::string> statuses;  // G# (none for the one refused) to AS
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(records[i].Type, "KA");
    statuses[records[i].FieldOr("G#", "-")] = records[i].FieldOr("AS");
    if (records[i].Field("AS") == "BY") {
      EXPECT_NE(records[i].FieldOr("CT").find("正在停止"), std::string::npos);
    }
  }
  EXPECT_EQ(statuses, (std::map<std::string, std::string>{{"1", "OK"}, {"-", "BY"}}));
  EXPECT_TRUE(pms->ClosedByProgram());
  EXPECT_EQ(program->WaitForExit(), 0);
  EXPECT_EQ(Written("COM1"), 1u);
  EXPECT_EQ(LogCount("FIAS 链路未连接，未能发送"), 0u);
  // A PMS that never answers LE holds the stop 2 s at most.
  EXPECT_EQ(LogCount("FIAS 链路已关闭（程序停止，PMS 2 秒内未答复 LE）"), 1u);
  program.reset();
}

TEST_F(FiasLinkTest, AtTheStopAPmsThatAnswersLeIsClosedAtOnce) {
  Start("[Fias]\nMode=server\nPort=0\nListenAddress=127.0.0.1\n");
  auto pms = Pms();
  program->Signal(SIGTERM);
  ASSERT_TRUE(pms->NextOf("LE", 20s));
  pms->Send(StampedRecord("LE"));
  EXPECT_TRUE(pms->ClosedByProgram());
  EXPECT_EQ(program->WaitForExit(), 0);
  // Closed for the PMS's LE, not at the end of the wait for it.
  EXPECT_EQ(LogCount("FIAS 链路已关闭（程序停止，PMS 已答复 LE）"), 1u);
  EXPECT_EQ(LogCount("秒内未答复 LE"), 0u);
  program.reset();
}

// Key records still queued for the encoder when the program stops are answered BY without
// reaching it; only the one at the encoder writes its card. Every one is answered before the LE
// that ends the link, and the program ends within its stop's time.
TEST_F(FiasLinkTest, AStopAnswersTheQueuedKeyRecordsBusyWithoutTheEncoder) {
  Start("[Fias]\nMode=server\nPort=0\nListenAddress=127.0.0.1\n");
  auto pms = Pms();
  testsupport::WriteFile(Port("COM1") / "delay", "2500");  // the stop begins before the card is written
  for (const char* guest : {"1", "2", "3"})
    pms->Send(Record("KR", {{"RN", "0101"}, {"GD", Day(1)}, {"G#", guest}}));
  pms->Send(Record("LS", {}));  // answered once the three are handed on
  ASSERT_TRUE(pms->NextOf("LA"));
  ASSERT_TRUE(AtTheEncoder("COM1"));  // the first; the others wait behind it
  program->Signal(SIGTERM);
  std::vector<std::string> types;
  std::map<std::string, std::string> statuses;  // G# to AS
  while (auto record = pms->Next(20s)) {
    types.push_back(record->Type);
    if (record->Type == "KA") statuses[record->FieldOr("G#")] = record->FieldOr("AS");
  }
  EXPECT_EQ(types, (std::vector<std::string>{"KA", "KA", "KA", "LE"}));
  EXPECT_EQ(statuses, (std::map<std::string, std::string>{{"1", "OK"}, {"2", "BY"}, {"3", "BY"}}));
  EXPECT_TRUE(pms->ClosedByProgram());
  EXPECT_EQ(program->WaitForExit(), 0);
  EXPECT_EQ(LogCount("FIAS 链路未连接，未能发送"), 0u);
  EXPECT_EQ(Written("COM1"), 1u);
  program.reset();
}

// An answer whose link was replaced while the encoder worked goes to the log, never to the
// newcomer, which gets the answers to its own requests only.
TEST_F(FiasLinkTest, AnAnswerForAReplacedLinkIsLoggedNotSentToTheNewLink) {
  Start("[Fias]\nMode=server\nPort=0\nListenAddress=127.0.0.1\n");
  auto first = Pms();
  testsupport::WriteFile(Port("COM1") / "delay", "3000");
  first->Send(Record("KZ", {{"WS", "1"}}));
  // Taken from the first link before the second comes (a link is read before it is replaced
  // only when both are ready at once).
  for (int i = 0; i < 100 && LogCount("FIAS 收到：KZ") == 0; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(LogCount("FIAS 收到：KZ"), 1u);
  auto second = Pms();  // from the live link's own address: it replaces the link
  EXPECT_TRUE(first->ClosedByProgram());
  second->Send(Record("KZ", {{"WS", "2"}}));
  EXPECT_EQ(Got(second->NextOf("KZ", 20s), "WS"), "2");
  EXPECT_EQ(LogCount("FIAS 链路未连接，未能发送"), 1u);
}

// A Latin-1 PMS cannot show Chinese: the answers are in English, and the log keeps the Chinese.
TEST_F(FiasLinkTest, ALatin1LinkAnswersInEnglish) {
  Start("[Fias]\nMode=server\nPort=0\nListenAddress=127.0.0.1\nCharset=Latin-1\n");
  auto pms = Pms();
  const auto ask = [&](const TFiasRecord& request, const char* answerType) {
    pms->Send(request, fias::TFiasCharset::Latin1);
    const auto answer = pms->NextOf(answerType, 20s);
    return Got(answer, "AS") + " " + Got(answer, "CT");
  };
  EXPECT_EQ(ask(Record("KR", {{"RN", "0101"}, {"GD", Day(1)}, {"K#", "x"}}), "KA"),
            "UR K# invalid, request not carried out");
  EXPECT_EQ(ask(Record("KR", {{"RN", "0101"}, {"GD", Day(1)}, {"GN", "Zoë"}}), "KA"), "OK Key made");
  fs::remove(Port("COM1") / "card");
  EXPECT_EQ(ask(Record("KZ", {{"KC", "1"}}), "KZ"), "RY No card on the encoder");
  EXPECT_EQ(ask(Record("KD", {{"KC", "1"}, {"RN", "0101"}}), "KA"), "OK No card on encoder, nothing to erase");
  EXPECT_EQ(LogCount("FIAS KR 未执行：K# 无效，本次操作未执行"), 1u);
  EXPECT_EQ(LogCount("FIAS 应答 CT 的中文：发卡成功"), 1u);
  EXPECT_EQ(LogCount("FIAS KD 房间(0101)：编码器上没有卡，无需注销"), 1u);
  EXPECT_EQ(LogCount("FIAS 应答 CT 的中文："), 2u);  // KR's OK and KZ's RY; UR and KD say it already
}

TEST_F(FiasLinkTest, AFloodOfUnknownRecordsLeavesAFewLogLines) {
  Start("[Fias]\nMode=server\nPort=0\nListenAddress=127.0.0.1\n");
  auto pms = Pms();
  const auto logBytes = [&] {
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(dir.Path()))
      if (entry.path().extension() == ".LOG") bytes += entry.file_size();
    return bytes;
  };
  const auto before = logBytes();
  std::string burst;
  for (int i = 0; i < 100; ++i) burst += Record("XX", {{"CT", std::string(8000, 'x')}}).Frame(fias::TFiasCharset::Utf8);
  for (int i = 0; i < 30; ++i) pms->SendRaw(burst);  // 3000 records, 24 MB
  pms->Send(Record("LS", {}));
  ASSERT_TRUE(pms->NextOf("LA", 60s));  // read after all of them
  EXPECT_LT(logBytes() - before, 16u * 1024);
  EXPECT_EQ(LogCount("FIAS 记录类型 XX 不处理"), 1u);
  const auto lines = LogLines();
  const auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("FIAS 收到：XX|") != std::string::npos;
  });
  ASSERT_NE(first, lines.end());
  EXPECT_LT(first->size(), 400u);
  EXPECT_NE(first->find("（共 8006 字节）"), std::string::npos) << *first;
}

TEST_F(FiasLinkTest, ClientModeBacksOffFromAPmsThatAcceptsAndCloses) {
  testsupport::TFiasPms pmsServer;
  Start("[Fias]\nMode=client\nHost=127.0.0.1\nPort=" + std::to_string(pmsServer.Port()) + "\n", false);
  // Tries 1, 2, 4 s apart: at 0, 1 and 3 s, the next at 7; one a second would make six.
  const size_t tries = pmsServer.AcceptAndClose(6s);
  EXPECT_GE(tries, 2u);
  EXPECT_LE(tries, 4u);
  EXPECT_EQ(LogCount("FIAS 链路已连接"), 1u);
  EXPECT_EQ(LogCount("FIAS 链路在 LS/LA 握手完成前被关闭"), 1u);
  EXPECT_EQ(LogCount("FIAS 链路已断开"), 0u);  // no link was lost: none had come up
}

TEST_F(FiasLinkTest, APmsClockThreeHoursAheadIsMeasuredAndWarnedOfOnce) {
  const std::uint16_t metricsPort = FreePort();
  Start("MetricsPort=" + std::to_string(metricsPort) + "\n[Fias]\nMode=server\nPort=0\nListenAddress=127.0.0.1\n");
  WaitForMetrics(metricsPort);
  auto pms = TFiasPeer::Connect(fiasPort);
  pms->Send(StampedRecord("LS", 3h));
  ASSERT_TRUE(pms->NextOf("LA"));
  pms->Send(StampedRecord("LA", 3h));
  TFiasRecord read = StampedRecord("KZ", 3h);
  pms->Send(read.Add("WS", "1"));
  ASSERT_TRUE(pms->NextOf("KZ"));

  testsupport::TClient http(metricsPort);
  http.Send("GET /metrics HTTP/1.0\r\n\r\n");
  const std::string metrics = http.ReadToEnd().value_or("");
  const std::string series = "\ndoorlock_fias_clock_skew_seconds ";
  const auto at = metrics.find(series);
  ASSERT_NE(at, std::string::npos) << metrics;
  EXPECT_NEAR(std::stod(metrics.substr(at + series.size())), 3 * 3600, 10);
  EXPECT_NE(metrics.find("# HELP doorlock_fias_clock_skew_seconds "), std::string::npos);
  EXPECT_EQ(LogCount("时钟不准是钥匙打不开房门最常见的原因"), 1u);
  EXPECT_EQ(LogCount("PMS 的时钟比本机快 "), 1u);
}

// The XML listener starts first: a link on its port would keep the program from starting at all.
TEST_F(FiasLinkTest, TheLinkOnTheXmlPortStaysOffAndTheXmlListenerServes) {
  const std::string taken = std::to_string(testsupport::FreePort());
  Launch(Crlf("[SysOption]\nDoorlockPortNo=" + taken + "\n[Fias]\nMode=server\nPort=" + taken + "\n"));
  ASSERT_EQ(std::to_string(port), taken);
  const std::string said = "[Fias] 中 Port 的值 " + taken + " 与 [SysOption] 中 DoorlockPortNo 相同";
  EXPECT_NE(program->Stderr().find(said), std::string::npos) << program->Stderr();
  EXPECT_EQ(LogCount(said), 1u);
  EXPECT_EQ(LogCount("FIAS 链路设置有误，未启用"), 1u);
  EXPECT_EQ(program->Stdout().find("FIAS 监听端口"), std::string::npos);
  testsupport::TClient client(port, 10s);
  client.Send(std::string("<DoorRequest type=\"ReadCard\"/>") + std::string(1, '\0'));
  const auto answer = client.ReadToEnd();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->rfind("<DoorResponse>", 0), 0u) << *answer;
}

TEST_F(FiasLinkTest, WithoutAllowedPeersTheLinkListensOnThisMachineOnly) {
  // An empty line in [Fias] serves no wider than none at all, and the line tells the two apart.
  Start("[Fias]\nMode=server\nPort=0\nListenAddress=0.0.0.0\nAllowedPeers=\n");
  EXPECT_NE(program->Stdout().find("（[Fias] 中 AllowedPeers 为空，因此不采用 ListenAddress 0.0.0.0"),
            std::string::npos)
      << program->Stdout();
  Stop();
  Start("[Fias]\nMode=server\nPort=0\nListenAddress=0.0.0.0\n");
  const std::string line = "FIAS 监听地址 127.0.0.1:" + std::to_string(fiasPort) + "，只接受本机连接（";
  EXPECT_NE(program->Stdout().find(line), std::string::npos) << program->Stdout();
  EXPECT_NE(program->Stdout().find("（[Fias] 和 [SysOption] 都没有设置 AllowedPeers，因此不采用 ListenAddress 0.0.0.0"),
            std::string::npos)
      << program->Stdout();
  EXPECT_EQ(LogCount(line), 1u);
  // Another address of this machine does not reach it.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(fiasPort);
  address.sin_addr.s_addr = htonl(0x7F000002);
  EXPECT_NE(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
  auto pms = Pms();
  pms->Send(Record("KZ", {{"WS", "1"}}));
  EXPECT_TRUE(pms->NextOf("KZ"));
}

}  // namespace
