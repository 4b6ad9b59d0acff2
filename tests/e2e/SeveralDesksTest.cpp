// Several front desks end to end: the real program twice, each from a copy of the program folder
// with its own data folder and stand-in encoder, both on one PostgreSQL database of the test
// cluster. A room is held across the desks while a card for it is written; a desk that dies lets
// its rooms go with its connection; one that cannot reach the database goes on as a desk alone and
// says so. And a second program on one SQLite file is told it is not
// alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include "CardBurst.h"
#include "ProgramRunner.h"
#include "StoreTestSupport.h"
#include "TestSupport.h"

using testsupport::TClient;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using testsupport::Framed;

const std::string StartLine = "门锁接口监听服务器已经启动...";
// Below 100: the card number's last two digits leave the hour alone.
const std::string Room = "0007";
const std::string RoomKey = "0001" + Room;  // building 00, floor 01

std::string IssueCard(bool copy) {
  return std::string("<DoorRequest type=\"IssueCard\"><Id>x</Id><RegisterId>REG</RegisterId>") +
         "<Building>00</Building><Floor>01</Floor><Room>" + Room + "</Room><Guest>G</Guest>" +
         "<InDate>2009-03-15</InDate><InTime>14:35</InTime><OutDate>2099-03-17</OutDate>" +
         "<OutTime>12:00</OutTime><IsCopy>" + (copy ? "1" : "0") + "</IsCopy></DoorRequest>";
}

// The hour of an ISO 8601 date-time text as the card number holds it: yyyymmddhh.
long long HourOf(const std::string& isoDateTime) {
  int y = 0, mo = 0, d = 0, h = 0;
  std::sscanf(isoDateTime.c_str(), "%d-%d-%dT%d", &y, &mo, &d, &h);
  return ((y * 100LL + mo) * 100 + d) * 100 + h;
}
// The card number the stand-in gives a card of room 7 starting at `isoDateTime`.
long long CardNoOf(const std::string& isoDateTime) { return HourOf(isoDateTime) * 100 + 1 + 7; }

// The card numbers the stand-in wrote on a port, in order.
std::vector<long long> Written(const fs::path& port) {
  std::vector<long long> cards;
  std::ifstream in(port / "written");
  for (std::string line; std::getline(in, line);) {
    unsigned room = 0;
    long long cardNo = 0;
    if (std::sscanf(line.c_str(), "RoomNo=%u CardNo=%lld", &room, &cardNo) == 2) cards.push_back(cardNo);
  }
  return cards;
}

// One front desk: a program folder of its own, started headless.
struct TDesk {
  testsupport::TTempDir dir;
  std::unique_ptr<testsupport::TRunningProgram> program;
  std::uint16_t port = 0;

  TDesk() { testsupport::CopyProgramFolder(dir.Path()); }
  fs::path Encoder() const { return dir / "T307V9Sim" / "COM1"; }

  // Starts the program with Option.ini's listening port 0 and then `ini` (lines ended by "\n").
  void Start(const std::string& ini) {
    std::string text = "[SysOption]\nDoorlockPortNo=0\n" + ini, crlf;
    for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    testsupport::WriteFile(dir / "Option.ini", crlf);
    program = std::make_unique<testsupport::TRunningProgram>(dir.Path());
    ASSERT_TRUE(program->WaitForLine(StartLine)) << program->Stderr();
    const auto bound = program->WaitForListeningPort();
    ASSERT_TRUE(bound) << program->Stderr();
    port = *bound;
  }
  void Stop() {
    if (!program) return;
    program->Signal(SIGTERM);
    EXPECT_EQ(program->WaitForExit(), 0) << program->Stderr();
    program.reset();
  }
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    for (const auto& entry : fs::directory_iterator(dir.Path()))
      if (entry.path().extension() == ".LOG")
        for (auto& line : testsupport::LogLines(entry.path())) lines.push_back(std::move(line));
    return lines;
  }
  bool Logged(const std::string& line) const {
    const auto lines = LogLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

struct SeveralDesksFixture : ::testing::Test {
  testsupport::TTempDir scratch;
  storetest::TBackend database{storetest::TBackendKind::Postgresql, scratch.Path()};
  TDesk a, b;

  void SetUp() override {
    if (const auto why = storetest::PostgresqlMissing()) GTEST_SKIP() << *why;
  }
  void TearDown() override {
    a.Stop();
    b.Stop();
  }

  // [Database] on the test's database, the rooms' times kept, and `more`.
  std::string Ini(const std::string& more = "") const {
    const auto s = database.Settings();
    return "[Database]\nDriver=postgresql\nDatabaseName=" + s.DatabaseName +
           "\nHostName=127.0.0.1\nPort=" + std::to_string(s.Port) +
           "\nUserName=doorlock\n[DoorlockOption]\nUseNativeDoorlockDb=1\nSaveDoorlockRecord=1\n" + more;
  }
  // The room's time, and the key ledger's only key of the room, as an earlier guest's new card
  // left them.
  void SetRoomTime(const std::string& isoDateTime) {
    database.Execute("delete from T_Room where RoomNo = '" + RoomKey + "'");
    database.Execute("insert into T_Room(RoomNo, LastCheckInTime) values('" + RoomKey + "', '" +
                     isoDateTime + "')");
    database.Execute("delete from T_KeyLedger where RoomNo = '" + RoomKey + "'");
    database.Execute("insert into T_KeyLedger(RoomNo, RegisterId, CardNo, StartTime, EndTime, IsCopy, Written, "
                     "IssuedAt) values('" + RoomKey + "', 'REG', '0', '" + isoDateTime + "', '2099-03-17T12:00:00', "
                     "false, true, '" + isoDateTime + "')");
  }
  // The process ids of the database sessions that hold a room.
  std::vector<std::string> Holders() {
    std::vector<std::string> pids;
    for (const auto& row : database.Rows("select pid from pg_locks where locktype = 'advisory' and granted and "
                                         "database = (select oid from pg_database where datname = current_database())"))
      pids.push_back(row[0]);
    return pids;
  }
  // The room's newest key that a copy carries: its start, as the ledger holds it.
  std::string NewestStart() {
    const auto rows = database.Rows("select StartTime from T_KeyLedger where RoomNo = '" + RoomKey +
                                    "' and not IsCopy and Written order by IssuedAt desc");
    return rows.empty() ? "" : rows[0][0];
  }
  // Waits until `done` holds, at most 20 s.
  template <class F>
  static bool WaitFor(F done) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  // Kills the desk and its helper, as a machine that loses power ends both.
  static void Kill(TDesk& desk) {
    std::vector<pid_t> helpers;
    {
      std::ifstream children("/proc/" + std::to_string(desk.program->Pid()) + "/task/" +
                             std::to_string(desk.program->Pid()) + "/children");
      for (pid_t pid; children >> pid;) helpers.push_back(pid);
    }
    desk.program->Signal(SIGKILL);
    for (const pid_t pid : helpers) ::kill(pid, SIGKILL);
    EXPECT_EQ(desk.program->WaitForExit(), 128 + SIGKILL);
    desk.program.reset();
  }
  // Advisory locks held on the database, by any session.
  int AdvisoryLocks() {
    return std::stoi(database.Rows("select count(*) from pg_locks where locktype = 'advisory' and "
                                   "database = (select oid from pg_database where datname = "
                                   "current_database())")[0][0]);
  }
};

// Desk A writes a new card for a room while desk B writes a copy of it, both sent at the same
// moment, round after round. Whatever their order, a copy carries the start of the newest new
// card saved before it (or the room's time before the round), never the time a new card saved
// while the copy was being written replaced; and the cards are what the records say.
TEST_F(SeveralDesksFixture, ACopyOnOneDeskCarriesTheNewCardSavedBeforeItOnTheOther) {
  a.Start(Ini());
  b.Start(Ini());
  // The copy takes the longer: read before the new card's save, it would be saved after it.
  testsupport::WriteFile(a.Encoder() / "delay", "15");
  testsupport::WriteFile(b.Encoder() / "delay", "30");

  std::string lastId = "0";
  size_t copiesAfterNewCard = 0, copiesBefore = 0;
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The earlier guest's time: an hour of its own each round, so a card shows which it carries.
    char earlier[32];
    std::snprintf(earlier, sizeof earlier, "2020-01-%02dT%02d:00:00", 1 + round / 24, round % 24);
    SetRoomTime(earlier);

    TClient fresh(a.port, 20s), copy(b.port, 20s);
    fresh.Send(Framed(IssueCard(false)));
    copy.Send(Framed(IssueCard(true)));
    const auto freshAnswer = fresh.ReadToEnd(), copyAnswer = copy.ReadToEnd();
    ASSERT_TRUE(freshAnswer && copyAnswer);
    const long long freshCard = testsupport::IssuedCardNo(*freshAnswer);
    const long long copyCard = testsupport::IssuedCardNo(*copyAnswer);
    ASSERT_NE(freshCard, 0) << *freshAnswer;
    ASSERT_NE(copyCard, 0) << *copyAnswer;

    // The round's records in the order they were saved.
    const auto records = database.Rows(
        "select Id, CardNo, LastCheckInTime, IsCopy from T_IssueCardRecord where Id > " + lastId +
        " order by Id");
    ASSERT_EQ(records.size(), 2u);
    lastId = records.back()[0];
    std::string roomTime = earlier;
    for (const auto& r : records) {
      const bool isCopy = r[3] == "1";
      if (isCopy) {
        EXPECT_EQ(r[2], roomTime) << "a copy saved after a new card carries an older time";
        ++(roomTime == earlier ? copiesBefore : copiesAfterNewCard);
      } else {
        roomTime = r[2];
      }
      EXPECT_EQ(std::stoll(r[1]), CardNoOf(r[2]));
      EXPECT_EQ(std::stoll(r[1]), isCopy ? copyCard : freshCard);
    }
    EXPECT_EQ(Written(b.Encoder()).back(), copyCard);
    EXPECT_EQ(Written(a.Encoder()).back(), freshCard);
    EXPECT_EQ(database.Rows("select LastCheckInTime from T_Room where RoomNo = '" + RoomKey + "'"),
              (storetest::TRows{{roomTime}}));
  }
  EXPECT_EQ(AdvisoryLocks(), 0);
  std::printf("copies before the new card: %zu, after it: %zu\n", copiesBefore, copiesAfterNewCard);
}

// A desk killed while it holds a room: its hold goes with its connection, and the other desk,
// refused while it lived, gets the room within its deadline.
TEST_F(SeveralDesksFixture, ADeskKilledWhileItHoldsARoomLetsItGoWithItsConnection) {
  SetRoomTime("2020-01-01T08:00:00");
  a.Start(Ini());
  b.Start(Ini("EncoderTimeoutSeconds=4\n"));  // room for the kill to reach the database
  testsupport::WriteFile(a.Encoder() / "delay", "60000");

  TClient held(a.port, 60s);
  held.Send(Framed(IssueCard(false)));
  // A holds the room once its advisory lock is on the database; its card takes a minute.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (AdvisoryLocks() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(AdvisoryLocks(), 1);

  // While A lives, B's copy waits for the room until its deadline and is refused.
  const auto refusedCopy = [&] {
    TClient refused(b.port, 20s);
    refused.Send(Framed(IssueCard(true)));
    const auto answer = refused.ReadToEnd().value_or("");
    EXPECT_NE(answer.find("<ResultCode>500</ResultCode>"), std::string::npos) << answer;
  };
  refusedCopy();
  EXPECT_TRUE(b.Logged("房间(" + Room + ")正在另一台编码器或另一个前台上发卡，未能在时限内等到，不发卡"));
  EXPECT_TRUE(Written(b.Encoder()).empty());

  TClient copy(b.port, 20s);
  copy.Send(Framed(IssueCard(true)));
  Kill(a);

  // B gets the room; A's new card may be on a card now, so B's copy does not carry the older
  // start: it is refused, to be asked again once A's card is settled.
  const auto answer = copy.ReadToEnd();
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->find("<ResultCode>500</ResultCode>"), std::string::npos) << *answer;
  EXPECT_TRUE(b.Logged("房间(" + Room + ")正在另一个前台制作新卡，不发复制卡，请稍后重试"));
  EXPECT_TRUE(Written(b.Encoder()).empty());
  EXPECT_EQ(AdvisoryLocks(), 0);
}

// Desk A's hold is cut (its database session ended, as a server restart or a network cut ends
// it) while its new card is at the encoder; desk B's copy at that moment must not carry the
// room's older start. Once A's card is settled, B's copy carries A's new start.
TEST_F(SeveralDesksFixture, AHoldCutWhileANewCardIsWrittenNeverLetsACopyCarryTheOlderStart) {
  SetRoomTime("2020-01-01T08:00:00");
  a.Start(Ini("DelayMinutes=120\n"));  // A's cards start two hours before B's
  b.Start(Ini());
  testsupport::WriteFile(a.Encoder() / "delay", "3000");
  TClient fresh(a.port, 20s);
  fresh.Send(Framed(IssueCard(false)));
  ASSERT_TRUE(WaitFor([&] { return fs::exists(a.Encoder() / "delaying"); }));
  const auto holders = Holders();
  ASSERT_EQ(holders.size(), 1u);
  database.Execute("select pg_terminate_backend(" + holders[0] + ")");

  TClient copy(b.port, 20s);
  copy.Send(Framed(IssueCard(true)));
  const auto copyAnswer = copy.ReadToEnd();
  ASSERT_TRUE(copyAnswer);
  EXPECT_NE(copyAnswer->find("<ResultCode>500</ResultCode>"), std::string::npos) << *copyAnswer;
  EXPECT_TRUE(Written(b.Encoder()).empty());

  const auto freshAnswer = fresh.ReadToEnd();
  ASSERT_TRUE(freshAnswer);
  const long long freshCard = testsupport::IssuedCardNo(*freshAnswer);
  ASSERT_NE(freshCard, 0) << *freshAnswer;
  EXPECT_TRUE(WaitFor([&] { return a.Logged("房间 " + RoomKey + " 发卡期间与数据库的连接断开过，在各前台之间的占用已随之解除"); }));
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(a.dir / "PendingRecords.jsonl") && CardNoOf(NewestStart()) == freshCard; }));
  TClient later(b.port, 20s);
  later.Send(Framed(IssueCard(true)));
  EXPECT_EQ(testsupport::IssuedCardNo(later.ReadToEnd().value_or("")), freshCard);
}

// Desk A is killed with its new card written; desk B then writes a newer card; A's records,
// recorded at its next start, come late and never turn the room's start back.
TEST_F(SeveralDesksFixture, RecordsOfAKilledDeskSavedAtItsRestartNeverTurnTheRoomsStartBack) {
  SetRoomTime("2020-01-01T08:00:00");
  a.Start(Ini("DelayMinutes=120\n"));
  b.Start(Ini());
  testsupport::WriteFile(a.Encoder() / "stop", "");  // A stands still once the card is written
  TClient fresh(a.port, 20s);
  fresh.Send(Framed(IssueCard(false)));
  ASSERT_TRUE(WaitFor([&] { return Written(a.Encoder()).size() == 1; }));
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(a.Encoder() / "stop"); }));
  Kill(a);

  TClient newer(b.port, 20s);
  newer.Send(Framed(IssueCard(false)));
  const long long newerCard = testsupport::IssuedCardNo(newer.ReadToEnd().value_or(""));
  ASSERT_NE(newerCard, 0);
  ASSERT_NE(newerCard, Written(a.Encoder()).back());  // two hours apart

  a.Start(Ini("DelayMinutes=120\n"));  // records A's cut-off card, late
  EXPECT_FALSE(fs::exists(a.dir / "PendingRecords.jsonl"));
  EXPECT_EQ(CardNoOf(NewestStart()), newerCard);
  EXPECT_EQ(CardNoOf(database.Rows("select LastCheckInTime from T_Room where RoomNo = '" + RoomKey + "'")[0][0]),
            newerCard);
  TClient copy(b.port, 20s);
  copy.Send(Framed(IssueCard(true)));
  EXPECT_EQ(testsupport::IssuedCardNo(copy.ReadToEnd().value_or("")), newerCard);
}

// The database goes away: a new card is still written (its records wait in the desk's pending
// journal), a copy is refused rather than given a guessed time, and the log says the room could
// not be held across desks.
TEST_F(SeveralDesksFixture, WithTheDatabaseAwayANewCardWaitsInTheJournalAndACopyIsRefused) {
  SetRoomTime("2020-01-01T08:00:00");
  auto ini = Ini();
  const std::string port = "Port=" + std::to_string(database.Settings().Port);
  ini.replace(ini.find(port), port.size(), "Port=" + std::to_string(testsupport::FreePort()));
  a.Start(ini);
  TClient fresh(a.port, 20s);
  fresh.Send(Framed(IssueCard(false)));
  const auto freshAnswer = fresh.ReadToEnd();
  ASSERT_TRUE(freshAnswer);
  EXPECT_NE(testsupport::IssuedCardNo(*freshAnswer), 0) << *freshAnswer;
  EXPECT_TRUE(fs::exists(a.dir / "PendingRecords.jsonl"));
  const std::string unshared = "房间(" + Room +
                               ")无法在各前台之间占用（数据库无法连接），只在本程序内占用，其他前台此时为该房间发卡不会等待本次发卡";
  EXPECT_TRUE(a.Logged(unshared));

  // The copy on a desk with no pending line for the room has no time to carry.
  b.Start(ini);
  TClient copy(b.port, 20s);
  copy.Send(Framed(IssueCard(true)));
  const auto copyAnswer = copy.ReadToEnd();
  ASSERT_TRUE(copyAnswer);
  EXPECT_EQ(testsupport::IssuedCardNo(*copyAnswer), 0) << *copyAnswer;
  EXPECT_TRUE(Written(b.Encoder()).empty());
  EXPECT_TRUE(b.Logged(unshared));
  EXPECT_TRUE(b.Logged("房间(" + Room + ")的上次发卡时间无法从数据库读取，不发复制卡，请稍后重试"));
}

// A database server that stops answering holds no answer past the request's deadline: its
// backend frozen (SIGSTOP), the desk's call is cut off and the store is away as for a refused
// connection (the records wait in the pending file, or go through a fresh connection), the card is
// answered within the deadline, the encoder serves the next request, and once the server answers
// again nothing is left pending. The same for a port that accepts and never answers.
TEST_F(SeveralDesksFixture, ADatabaseThatStopsAnsweringHoldsNoAnswerPastTheDeadline) {
  const std::string timeLimit = "EncoderTimeoutSeconds=8\n";  // the store's calls: 2 s and 1 s more
  const auto issue = [](TDesk& desk, bool copy) {
    TClient client(desk.port, 8s);  // the deadline: an answer later than it is a time-out here
    client.Send(Framed(IssueCard(copy)));
    return client.ReadToEnd();
  };
  const auto read = [](TDesk& desk) {
    TClient client(desk.port, 8s);
    client.Send(Framed("<DoorRequest type=\"ReadCard\"/>"));
    return client.ReadToEnd();
  };
  for (const bool native : {false, true}) {
    SCOPED_TRACE(native ? "room times kept" : "records only");
    std::string ini = Ini(timeLimit);
    if (!native) ini.replace(ini.find("UseNativeDoorlockDb=1"), 21, "UseNativeDoorlockDb=0");
    a.Start(ini);
    ASSERT_TRUE(issue(a, false));  // the connection is open and has a backend
    const auto backends = database.Rows(
        "select pid from pg_stat_activity where application_name = 'doorlock-interface' and "
        "datname = current_database()");
    ASSERT_EQ(backends.size(), 1u);
    const pid_t backend = std::stoi(backends[0][0]);
    ASSERT_EQ(::kill(backend, SIGSTOP), 0);
    const auto answer = issue(a, false);
    ::kill(backend, SIGCONT);
    ASSERT_TRUE(answer) << "no answer within the deadline";
    EXPECT_NE(testsupport::IssuedCardNo(*answer), 0) << *answer;
    EXPECT_TRUE(WaitFor([&] {
      const auto lines = a.LogLines();
      return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("秒没有应答（服务器停止响应或网络中断），已断开这次连接") != std::string::npos;
      });
    }));
    const auto served = read(a);
    ASSERT_TRUE(served);
    EXPECT_NE(served->find("<ResultCode>"), std::string::npos);
    // Every record in the database: the desk saved what waited, or went on on a fresh connection.
    EXPECT_TRUE(WaitFor([&] {
      return database.Rows("select count(*) from T_IssueCardRecord")[0][0] == (native ? "4" : "2");
    }));
    a.Stop();
  }

  // A port that accepts connections and never answers: the connect gives up within its limit.
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(silent, 16), 0);
  socklen_t length = sizeof address;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
  std::string ini = Ini(timeLimit);
  const std::string port = "Port=" + std::to_string(database.Settings().Port);
  ini.replace(ini.find(port), port.size(), "Port=" + std::to_string(ntohs(address.sin_port)));
  b.Start(ini);
  const auto answer = issue(b, false);
  ASSERT_TRUE(answer) << "no answer within the deadline";
  EXPECT_NE(testsupport::IssuedCardNo(*answer), 0) << *answer;
  EXPECT_TRUE(fs::exists(b.dir / "PendingRecords.jsonl"));
  const auto copy = issue(b, true);
  ASSERT_TRUE(copy) << "no answer within the deadline";
  EXPECT_EQ(testsupport::IssuedCardNo(*copy), 0) << *copy;
  EXPECT_TRUE(read(b));
  b.Stop();
  ::close(silent);
}

// A PostgreSQL cluster of the test's own (scripts/pg-test-cluster.sh), to stop and start under the
// desks: the shared test cluster serves other tests meanwhile.
class TOwnCluster {
 public:
  TOwnCluster() : Port_(testsupport::FreePort()) {
    char folder[] = "/tmp/doorlock-pg-desks-XXXXXX";  // the server's owner must reach it
    if (!::mkdtemp(folder)) throw std::runtime_error("mkdtemp");
    Folder_ = folder;
    Started_ = Script("start " + Folder_ + " " + std::to_string(Port_));
    Started_ = Started_ && Psql("postgres", "-c 'create database doorlock'") &&
               Psql("doorlock", "-f " + std::string(DOORLOCK_SOURCE_DIR) + "/db/postgresql-schema.sql");
  }
  ~TOwnCluster() { Script("stop " + Folder_); }
  bool Started() const { return Started_; }
  std::uint16_t Port() const { return Port_; }
  bool Pause() { return Script("pause " + Folder_); }
  bool Resume() { return Script("resume " + Folder_ + " " + std::to_string(Port_)); }
  // The first column of each row of `sql`, one row a line.
  std::string Query(const std::string& sql) {
    const std::string out = Folder_ + "/query.out";
    if (!Psql("doorlock", "-A -t -c \"" + sql + "\" -o " + out)) return "<query failed>";
    return testsupport::ReadFile(out);
  }

 private:
  bool Script(const std::string& arguments) {
    return std::system((std::string(DOORLOCK_SOURCE_DIR) + "/scripts/pg-test-cluster.sh " + arguments).c_str()) == 0;
  }
  bool Psql(const std::string& database, const std::string& arguments) {
    return std::system(("psql -q -X -v ON_ERROR_STOP=1 -h 127.0.0.1 -p " + std::to_string(Port_) +
                        " -U doorlock -d " + database + " " + arguments + " >/dev/null")
                           .c_str()) == 0;
  }
  std::uint16_t Port_;
  std::string Folder_;
  bool Started_ = false;
};

// The database stopped and started while both desks issue cards: no card's records are lost, no
// copy is given a time guessed in the meantime, and each desk's log says what happened.
TEST(SeveralDesksRestart, TheDatabaseStoppedAndStartedUnderTwoDesksLosesNothingAndGuessesNoTime) {
  TOwnCluster cluster;
  ASSERT_TRUE(cluster.Started());
  const std::string ini = "[Database]\nDriver=postgresql\nDatabaseName=doorlock\nHostName=127.0.0.1\nPort=" +
                          std::to_string(cluster.Port()) +
                          "\nUserName=doorlock\n[DoorlockOption]\nUseNativeDoorlockDb=1\nSaveDoorlockRecord=1\n";
  TDesk a, b;
  a.Start(ini);
  b.Start(ini);
  const auto ask = [](TDesk& desk, bool copy) {
    TClient client(desk.port, 20s);
    client.Send(Framed(IssueCard(copy)));
    return testsupport::IssuedCardNo(client.ReadToEnd().value_or(""));
  };
  std::vector<long long> answered;  // every card written, on either desk
  const auto issue = [&](TDesk& desk, bool copy) {
    const long long cardNo = ask(desk, copy);
    if (cardNo) answered.push_back(cardNo);
    return cardNo;
  };

  ASSERT_NE(issue(a, false), 0);
  ASSERT_NE(issue(b, true), 0);

  ASSERT_TRUE(cluster.Pause());
  const long long away = issue(a, false);  // written; its records wait in A's journal
  EXPECT_NE(away, 0);
  EXPECT_EQ(ask(a, true), 0);              // no copy without the room held across the desks
  EXPECT_EQ(ask(b, true), 0);              // B has no time it can trust: refused
  EXPECT_EQ(Written(b.Encoder()).size(), 1u);  // the first copy only
  const std::string unshared = "房间(" + Room +
                               ")无法在各前台之间占用（数据库无法连接），只在本程序内占用，其他前台此时为该房间发卡不会等待本次发卡";
  EXPECT_TRUE(a.Logged(unshared));
  EXPECT_TRUE(b.Logged(unshared));
  EXPECT_TRUE(b.Logged("房间(" + Room + ")的上次发卡时间无法从数据库读取，不发复制卡，请稍后重试"));

  ASSERT_TRUE(cluster.Resume());
  // A saves what waits by itself once the database answers again (its pauses between tries
  // grow while the database is away).
  // grow while the database is away); so does B with the record of its refused copy.
  const auto until = std::chrono::steady_clock::now() + 60s;
  while ((fs::exists(a.dir / "PendingRecords.jsonl") || fs::exists(b.dir / "PendingRecords.jsonl")) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  ASSERT_FALSE(fs::exists(a.dir / "PendingRecords.jsonl"));
  ASSERT_FALSE(fs::exists(b.dir / "PendingRecords.jsonl"));
  // The line follows the pending file's removal: wait for it rather than race it.
  const auto saidAt = std::chrono::steady_clock::now() + 10s;
  while (!a.Logged("待存记录已全部存入数据库: 2 条") && std::chrono::steady_clock::now() < saidAt)
    std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(a.Logged("待存记录已全部存入数据库: 2 条"));
  EXPECT_NE(issue(b, true), 0);  // now B reads the time A saved
  EXPECT_NE(issue(b, false), 0);
  EXPECT_NE(issue(a, true), 0);

  // Every card written has its record, and each copy carries the newest new card's start saved
  // before it.
  std::istringstream rows(cluster.Query(
      "select CardNo || ' ' || IsCopy || ' ' || coalesce(LastCheckInTime::text, '- -') from "
      "T_IssueCardRecord order by Id"));
  std::vector<long long> recorded;
  std::string newest;
  int refused = 0;
  for (std::string cardNo, isCopy, date, time; rows >> cardNo >> isCopy >> date >> time;) {
    SCOPED_TRACE(cardNo + " " + isCopy + " " + date + " " + time);
    if (cardNo == "0") {
      ++refused;
      continue;
    }
    recorded.push_back(std::stoll(cardNo));
    if (isCopy == "false")
      newest = date + " " + time;
    else
      EXPECT_EQ(date + " " + time, newest);
  }
  EXPECT_EQ(refused, 2);
  std::sort(recorded.begin(), recorded.end());
  std::sort(answered.begin(), answered.end());
  EXPECT_EQ(recorded, answered);
  a.Stop();
  b.Stop();
}

// SQLite belongs to one program: a second program that opens a Client.db another one has open is
// told so at start-up; the first is not, nor is one that opens it after the other has ended.
TEST(SeveralDesksOnSqlite, ASecondProgramOnTheSameFileIsWarned) {
  TDesk first, second, later;
  const fs::path file = first.dir / "Client.db";
  const std::string ini = "[Database]\nDatabaseName=" + file.string() + "\n";
  const std::string warning =
      "另一个程序也在使用数据库文件 " + file.string() +
      "：SQLite 数据库只属于一个程序，两个程序的发卡互不知情，复制卡可能带上旧的开始时间。"
      "几个前台共用房间和发卡记录，请共用一个 PostgreSQL 数据库，每个前台一个程序、一个数据文件夹";
  first.Start("");
  second.Start(ini);
  EXPECT_TRUE(second.Logged(warning));
  second.Stop();
  first.Stop();
  EXPECT_FALSE(first.Logged(warning));
  later.Start(ini);
  later.Stop();
  EXPECT_FALSE(later.Logged(warning));
}

}  // namespace
