#pragma once
// TDoorlockRecordManager: the store of rooms (T_Room) and issued cards (T_IssueCardRecord) on a
// database chosen by the section [Database] of Option.ini: SQLite by default (Client.db in the
// program folder), PostgreSQL for a store shared by several front desks, or any ODBC source.
//
// One connection for the whole run, owned by a store thread of its own: it opens the connection,
// runs each operation handed to it and hands back the result; callers wait. One lock serialises
// the operations. No operation reports a failure: each error is written to the log file as a
// line of its own and the operation returns (GetLastCheckInTime then returns zero). A connection
// that is not open is tried again by the next operation. Any thread may call.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "DateTime.h"
#include "LogFileUnit.h"

class QSqlQuery;

namespace doorlock {

using platform::TDateTime;

// Where the store lives. Nothing in the program writes these keys; no password is ever kept here
// (a server database takes credentials from its own mechanisms: a service or password file named
// in ConnectOptions, or peer authentication).
struct TDatabaseSettings {
  std::string Driver = "sqlite";  // sqlite, postgresql or odbc
  std::string DatabaseName;       // file (sqlite), database (postgresql), connection string (odbc)
  std::string HostName;
  std::int32_t Port = 0;
  std::string UserName;
  std::string ConnectOptions;

  // Reads [Database] of `iniFile`; a relative SQLite file is taken relative to `programFolder`,
  // and an empty one is Client.db there.
  static TDatabaseSettings Load(const std::filesystem::path& iniFile,
                                const std::filesystem::path& programFolder);
};

class TDoorlockRecordManager {
 public:
  // Starts the store thread and opens the connection; an error is logged and the store runs on.
  TDoorlockRecordManager(TDatabaseSettings settings, config::TLogFile& logFile);
  ~TDoorlockRecordManager();  // closes the connection and ends the store thread
  TDoorlockRecordManager(const TDoorlockRecordManager&) = delete;
  TDoorlockRecordManager& operator=(const TDoorlockRecordManager&) = delete;

  TDateTime GetLastCheckInTime(const std::string& RoomNo);
  void UpdateRoom(const std::string& RoomNo, TDateTime LastCheckInTime);
  void InsertRoom(const std::string& RoomNo, TDateTime LastCheckInTime);
  void SaveIssueCardRecord(const std::string& RegisterId, const std::string& CardNo,
                           const std::string& RoomNo, std::int32_t CardType,
                           TDateTime LastCheckInTime, TDateTime CheckInTime,
                           TDateTime CheckOutTime, bool IsCopy, const std::string& GuestName,
                           TDateTime OpratingTime);

 private:
  // Runs `task` on the store thread and waits for it.
  void Run(const std::function<void()>& task);
  void ThreadMain();
  // On the store thread: opens the connection if it is not open; logs why not.
  bool EnsureOpen();
  // On the store thread: runs a prepared statement, logging a failure.
  bool Exec(QSqlQuery& query);
  bool InsertRoomOnStoreThread(const std::string& RoomNo, TDateTime LastCheckInTime);

  TDatabaseSettings Settings_;
  config::TLogFile& LogFile_;
  const std::string ConnectionName_;

  std::mutex Lock_;  // the store's lock: one operation at a time
  std::mutex QueueMutex_;
  std::condition_variable QueueChanged_;
  std::deque<std::function<void()>> Queue_;
  bool Quit_ = false;
  std::thread Thread_;
};

}  // namespace doorlock
