#pragma once
// TDoorlockRecordManager: the store of rooms (T_Room) and issued cards (T_IssueCardRecord) on a
// database chosen by the section [Database] of Option.ini: SQLite by default (Client.db in the
// program folder), PostgreSQL for a store shared by several front desks, or any ODBC source.
//
// One connection for the whole run, owned by a store thread of its own: it opens the connection,
// runs each operation handed to it and hands back the result; callers wait. One lock serialises
// the operations. Each error is written to the log file as a line of its own. A connection that
// is not open is tried again by the next operation; an SQLite file that was removed or replaced
// while open is noticed and the connection closed.
//
// The records of a card once written are never dropped: the room's new time and the issue record
// of one card are saved in one transaction, and when the store cannot save them they are appended
// to the pending file (PendingRecords.jsonl in the program folder). Pending records are saved, in
// order, before every later operation and at start-up, as soon as the store works again (a crash
// between a record's commit and the shortening of the file can save that one record twice, never
// lose it). Any thread may call.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "DateTime.h"
#include "LogFileUnit.h"

class QSqlQuery;
class QSqlError;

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
  // Where records wait while the store cannot take them.
  std::filesystem::path PendingFileName;
  // How long one store operation may wait for a locked SQLite file (busy timeout) or a PostgreSQL
  // statement (statement_timeout), unless ConnectOptions says otherwise. Not a key of the file:
  // the module sets it from EncoderTimeoutSeconds so that a card issue stays within that time.
  std::int32_t WaitMilliseconds = 5000;

  // Reads [Database] of `iniFile`; a relative SQLite file is taken relative to `programFolder`,
  // and an empty one is Client.db there. The pending file is PendingRecords.jsonl there.
  static TDatabaseSettings Load(const std::filesystem::path& iniFile,
                                const std::filesystem::path& programFolder);
};

// The room's new start time after a new card was written.
struct TRoomTime {
  std::string RoomNo;
  TDateTime LastCheckInTime = 0;
};

// One row of T_IssueCardRecord.
struct TIssueCardRecord {
  std::string RegisterId;
  std::string CardNo;
  std::string RoomNo;
  std::int32_t CardType = 1;
  TDateTime LastCheckInTime = 0;
  TDateTime CheckInTime = 0;
  TDateTime CheckOutTime = 0;
  bool IsCopy = false;
  std::string GuestName;
  TDateTime OpratingTime = 0;
};

// What one card issue leaves in the store, saved as one unit.
struct TCardRecords {
  std::optional<TRoomTime> Room;
  std::optional<TIssueCardRecord> Record;
};

class TDoorlockRecordManager {
 public:
  // Starts the store thread and opens the connection; an error is logged and the store runs on.
  TDoorlockRecordManager(TDatabaseSettings settings, config::TLogFile& logFile);
  ~TDoorlockRecordManager();  // closes the connection and ends the store thread
  TDoorlockRecordManager(const TDoorlockRecordManager&) = delete;
  TDoorlockRecordManager& operator=(const TDoorlockRecordManager&) = delete;

  // The room's recorded time, 0 when the room has none; nullopt when the store cannot tell (it
  // fails, or records are pending that it cannot save).
  std::optional<TDateTime> ReadLastCheckInTime(const std::string& RoomNo);
  // As ReadLastCheckInTime, a failure reading as zero.
  TDateTime GetLastCheckInTime(const std::string& RoomNo);
  // Saves the card's records in one transaction, after any pending ones; when that fails they are
  // appended to the pending file. True when they are in the database now.
  bool SaveCardRecords(const TCardRecords& records);
  // The room's time alone, and the issue record alone, each as SaveCardRecords saves it.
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
  // On the store thread: prepares a statement, and runs a prepared one; each logs a failure in the
  // database's own words (a statement the database cannot even prepare, as while another program
  // holds the file locked, fails here with its reason).
  bool Prepare(QSqlQuery& query, const char* sql);
  bool Exec(QSqlQuery& query);
  bool Failed(const QSqlError& error);
  bool InsertRoomOnStoreThread(const std::string& RoomNo, TDateTime LastCheckInTime);
  // On the store thread: the records in one transaction.
  bool SaveOnStoreThread(const TCardRecords& records);
  // On the store thread: the records in one transaction; `replay` skips a record already saved.
  bool SaveOnStoreThread(const TCardRecords& records, bool replay);
  // On the store thread: saves the pending records in order; true when none is left.
  bool FlushPending();
  void AppendPending(const TCardRecords& records);

  TDatabaseSettings Settings_;
  config::TLogFile& LogFile_;
  const std::string ConnectionName_;

  std::mutex Lock_;  // the store's lock: one operation at a time
  size_t Pending_ = 0;  // records in the pending file; store thread only
  std::uint64_t OpenedFileId_[2] = {0, 0};  // device and inode of the open SQLite file
  std::mutex QueueMutex_;
  std::condition_variable QueueChanged_;
  std::deque<std::function<void()>> Queue_;
  bool Quit_ = false;
  std::thread Thread_;
};

}  // namespace doorlock
