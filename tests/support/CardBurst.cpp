/*
 * Sends a burst of card requests to a running program, one thread per request, and signals the
 * program once the first answer arrives or the wait runs out. After the program has exited, it
 * gathers three views of the burst: the answers, the encoder's written cards and the database
 * records. Answers are indexed by request, the other two keyed by room, so request 5 matches room
 * 1005.
 */
#include "CardBurst.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "TestSupport.h"

namespace testsupport {

std::string BurstRequest(int i) {
  return "<DoorRequest type=\"IssueCard\"><Id>x</Id><RegisterId>REG-" + std::to_string(i) +
         "</RegisterId><Building>00</Building><Floor>01</Floor><Room>" + std::to_string(1000 + i) +
         "</Room><Guest>G</Guest><InDate>2009-03-15</InDate><InTime>14:35</InTime>"
         "<OutDate>2009-03-17</OutDate><OutTime>12:00</OutTime><IsCopy>0</IsCopy></DoorRequest>";
}

std::int64_t IssuedCardNo(const std::string& answer) {
  if (answer.find("<ResultCode>200</ResultCode>") == std::string::npos) return 0;
  const auto at = answer.find("<CardNo>");
  // The tag is 8 characters long, and stoll stops at the "<" after the digits.
  return at == std::string::npos ? 0 : std::stoll(answer.substr(at + 8));
}

TBurstOutcome IssueBurst(TRunningProgram& program, std::uint16_t port,
                         const std::filesystem::path& folder, int count, int signal) {
  TBurstOutcome outcome;
  // Sized before any thread starts, so no slot moves while threads fill them.
  outcome.Answers.resize(static_cast<size_t>(count));
  std::mutex mutex;
  std::condition_variable answered;
  bool first = false;
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i)
    threads.emplace_back([&, i] {
      std::string answer;
      try {
        TClient client(port, std::chrono::milliseconds(15000));
        // Built by count because appending a "\0" literal would add nothing.
        client.Send(BurstRequest(i) + std::string(1, '\0'));
        answer = client.ReadFrame().value_or("");
      } catch (...) {
        // Refused or reset: no answer.
      }
      std::scoped_lock lock(mutex);
      outcome.Answers[static_cast<size_t>(i)] = answer;
      // Any non-empty answer counts, even a refusal.
      if (!answer.empty()) first = true;
      answered.notify_all();
    });
  {
    std::unique_lock lock(mutex);
    answered.wait_for(lock, std::chrono::seconds(15), [&] { return first; });
  }
  program.Signal(signal);
  for (auto& t : threads) t.join();
  program.WaitForExit();

  std::ifstream written(folder / "T307V9Sim" / "COM1" / "written");
  for (std::string line; std::getline(written, line);) {
    unsigned room = 0;
    long long cardNo = 0;
    // A line cut off before its card number yields fewer than 2 fields and is skipped.
    if (std::sscanf(line.c_str(), "RoomNo=%u CardNo=%lld", &room, &cardNo) == 2)
      outcome.Written[room] = cardNo;
  }
  {
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "burst-records");
    db.setDatabaseName(QString::fromStdString((folder / "Client.db").string()));
    if (db.open()) {
      QSqlQuery query("select RoomNo, CardNo from T_IssueCardRecord where CardNo <> '0'", db);
      while (query.next())  // the room key is "00" + "01" + the room number
        outcome.Recorded[query.value(0).toString().mid(4).toUInt()] = query.value(1).toLongLong();
    }
  }
  // Must follow the block above, since Qt needs the connection's handle and query destroyed first.
  QSqlDatabase::removeDatabase("burst-records");
  return outcome;
}

}  // namespace testsupport
