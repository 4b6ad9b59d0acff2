#pragma once
// The store's SQL: the statements on T_Room, T_IssueCardRecord and T_PendingRecordSaved, and how
// values travel to each kind of database. Every value is bound as a named parameter (":RoomNo");
// no text of a request is ever pasted into a statement. Each failure is written to the log in the
// database's own words after a Chinese sentence saying what failed; a lost connection is closed,
// so that the next operation opens it again. Runs on the thread that owns the connection (the
// store thread), on a connection that is open.
#include <QSqlDatabase>
#include <QVariant>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "LogFileUnit.h"
#include "PendingRecordsJournal.h"

class QSqlQuery;
class QSqlError;

namespace doorlock {

// A date-time as the database takes it: local ISO 8601 text for SQLite and PostgreSQL
// (PostgreSQL reads it into a timestamp without time zone, so the server's time zone never
// shifts it), a timestamp structure through ODBC. And back, null or unreadable reading as zero.
QVariant ToDbValue(const std::string& driver, TDateTime value);
TDateTime FromDbValue(const QVariant& value);

// Told of each call that may wait for the database (a statement, a transaction's begin or end,
// the list of tables) and of each close of the connection, so that a call that waits too long can
// be cut off from another thread (TDoorlockRecordManager).
class TCallWatch {
 public:
  virtual ~TCallWatch() = default;
  virtual void Begin() = 0;
  virtual void End() = 0;
  // Before the connection is closed: its socket is no longer the watch's to cut.
  virtual void Closing() = 0;
};

class TStoreSql {
 public:
  // On the connection named `connectionName` (QSqlDatabase's registry), of the given driver
  // ("sqlite", "postgresql", "odbc").
  TStoreSql(std::string driver, std::string connectionName, config::TLogFile& logFile);

  // Makes the table of saved pending ids where the database lacks it (one made by an older
  // version); false when it cannot (ids are then not recorded).
  bool EnsureIdTable();
  // The room's time: 0 when it has none, nullopt when the statement fails.
  std::optional<TDateTime> RoomTime(const std::string& roomNo);
  // Adds the room; logs "新建房间" + room.
  bool InsertRoom(const std::string& roomNo, TDateTime lastCheckInTime);
  // The cards' records in one transaction, in order, each room updated or added. With
  // `withIds`, a card whose id is recorded as saved already is skipped and every other card's id
  // is recorded with it. A failure rolls everything back and closes the connection.
  // Without `withLedger` (a database that has no key ledger and may not make one) the cards'
  // keys are left out, and the room's time is saved as before the ledger.
  bool SaveCards(const std::vector<TPendingRecord>& cards, bool withIds, bool withLedger = true);
  // Forgets the ids (their journal is gone); a failure costs only room.
  void ForgetIds(const std::vector<std::string>& ids);

  // The key ledger (T_KeyLedger, see TKeyRecord): made where the database lacks it; false when it
  // cannot be.
  bool EnsureLedgerTable();
  // A new card's row before the encoder is called: unsettled until its records name `id`.
  bool BeginKey(const std::string& id, const TKeyRecord& key);
  // The newest new key of the room, written or unsettled (Unsettled: begun on some desk and not
  // yet settled): of `registerId` when it is not empty, else the newest whose start is not after
  // `startedBy`. Known is false when the statement fails.
  struct TNewestKey {
    bool Known = false;
    std::optional<TKeyRecord> Key;
    bool Unsettled = false;
  };
  TNewestKey NewestKey(const std::string& roomNo, const std::string& registerId, TDateTime startedBy);
  // The reservations of the room's written keys that carry `cardNo`; nullopt when the statement
  // fails.
  std::optional<std::vector<std::string>> ReservationsOfCard(const std::string& roomNo,
                                                             const std::string& cardNo);
  // Removes the keys that ended before `before`; a failure is logged and costs only room.
  void PruneLedger(TDateTime before);
  // PostgreSQL's session-level advisory lock of `key` on this connection, without waiting: true
  // when this session holds it now, false when another session does, nullopt when the statement
  // fails. It lasts until AdvisoryUnlock or until the connection ends, whichever comes first.
  std::optional<bool> TryAdvisoryLock(std::int64_t key);
  // Releases one hold of `key` taken by TryAdvisoryLock on this connection.
  bool AdvisoryUnlock(std::int64_t key);

  void Watch(TCallWatch* watch) { Watch_ = watch; }
  // Closes the connection (the next operation opens it again).
  void Close();

 private:
  bool Prepare(QSqlQuery& query, const char* sql);
  bool Exec(QSqlQuery& query);
  bool Failed(const QSqlError& error);
  bool UpdateOrInsertRoom(const TRoomTime& room, bool& added);
  bool InsertRecord(const TIssueCardRecord& record);
  // The key's row settled (or added, when no row was begun for `id`).
  bool SaveKey(const std::string& id, const TKeyRecord& key);
  // Adds the key's row: settled (its card number, written or not), or begun (neither, yet).
  bool InsertKey(const std::string& id, const TKeyRecord& key, bool settled);
  // Whether the ledger holds a new key of the room begun after `issuedAt` (so a record saved
  // late must not turn the room's time back); nullopt when the statement fails.
  std::optional<bool> NewerKey(const std::string& roomNo, TDateTime issuedAt);

  QSqlDatabase Db() const;

  std::string Driver_;
  QString ConnectionName_;
  config::TLogFile& LogFile_;
  TCallWatch* Watch_ = nullptr;
  friend class TWatchedCall;
};

// "数据库操作失败：" + the database's own text.
std::string DatabaseFailureText(const std::string& text);

}  // namespace doorlock
