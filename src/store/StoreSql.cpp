#include "StoreSql.h"

#include <QDateTime>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

namespace doorlock {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

constexpr const char* InsertRoomSql =
    "insert into T_Room(RoomNo, LastCheckInTime) Values(:RoomNo, :LastCheckInTime)";

}  // namespace

std::string DatabaseFailureText(const std::string& text) { return "数据库操作失败：" + text; }

QVariant ToDbValue(const std::string& driver, TDateTime value) {
  if (driver != "odbc") return Q(IsoDateTimeText(value));
  const auto p = platform::DecodeDateTime(value);
  return QDateTime(QDate(p.Year, p.Month, p.Day), QTime(p.Hour, p.Minute, p.Second, p.Millisecond));
}

TDateTime FromDbValue(const QVariant& value) {
  if (value.isNull()) return 0;
  QDate d;
  QTime t;
  if (value.typeId() == QMetaType::QDateTime) {
    const QDateTime dt = value.toDateTime();
    d = dt.date();
    t = dt.time();
  } else {
    // ISO 8601 text, with "T" or (as some ODBC drivers write it) a blank between date and time.
    // Date and time are read apart, as plain calendar values: read as one local date-time, an
    // hour that daylight saving skips would not exist and the value would be lost.
    const QString text = value.toString();
    d = QDate::fromString(text.left(10), Qt::ISODate);
    if (text.size() == 10)
      t = QTime(0, 0);
    else if (text.size() > 10 && (text[10] == 'T' || text[10] == ' '))
      t = QTime::fromString(text.mid(11), Qt::ISODateWithMs);
  }
  if (!d.isValid() || !t.isValid()) return 0;
  return platform::TryEncodeDateTime({d.year(), d.month(), d.day(), t.hour(), t.minute(),
                                      t.second(), t.msec()})
      .value_or(0);
}

TStoreSql::TStoreSql(std::string driver, std::string connectionName, config::TLogFile& logFile)
    : Driver_(std::move(driver)), ConnectionName_(Q(connectionName)), LogFile_(logFile) {}

QSqlDatabase TStoreSql::Db() const { return QSqlDatabase::database(ConnectionName_, false); }

bool TStoreSql::Prepare(QSqlQuery& query, const char* sql) {
  return query.prepare(QString::fromUtf8(sql)) || Failed(query.lastError());
}

bool TStoreSql::Exec(QSqlQuery& query) { return query.exec() || Failed(query.lastError()); }

bool TStoreSql::Failed(const QSqlError& error) {
  // A statement the database cannot even prepare (another program holding the file locked) fails
  // here too, with the database's own reason.
  LogFile_.WriteFailure(DatabaseFailureText(error.text().toStdString()));
  // A lost connection is closed, so that the next operation opens it again.
  if (error.type() == QSqlError::ConnectionError) Db().close();
  return false;
}

bool TStoreSql::EnsureIdTable() {
  QSqlDatabase db = Db();
  if (db.tables().contains("T_PendingRecordSaved", Qt::CaseInsensitive)) return true;
  QSqlQuery create(db);
  if (create.exec("create table T_PendingRecordSaved (Id varchar(64) not null primary key)")) return true;
  LogFile_.WriteFailure("数据库中无法建立表 T_PendingRecordSaved，待存记录保存中断后可能重复保存: " +
                 create.lastError().text().toStdString());
  return false;
}

std::optional<TDateTime> TStoreSql::RoomTime(const std::string& roomNo) {
  QSqlDatabase db = Db();
  QSqlQuery query(db);
  if (!Prepare(query, "select LastCheckInTime from T_Room where RoomNo=:RoomNo")) return std::nullopt;
  query.bindValue(":RoomNo", Q(roomNo));
  if (!Exec(query)) return std::nullopt;
  return query.next() ? FromDbValue(query.value(0)) : 0;
}

bool TStoreSql::InsertRoom(const std::string& roomNo, TDateTime lastCheckInTime) {
  QSqlDatabase db = Db();
  QSqlQuery query(db);
  if (!Prepare(query, InsertRoomSql)) return false;
  query.bindValue(":RoomNo", Q(roomNo));
  query.bindValue(":LastCheckInTime", ToDbValue(Driver_, lastCheckInTime));
  if (!Exec(query)) return false;
  LogFile_.Write("新建房间" + roomNo);
  return true;
}

bool TStoreSql::UpdateOrInsertRoom(const TRoomTime& room, bool& added) {
  QSqlDatabase db = Db();
  QSqlQuery query(db);
  if (!Prepare(query, "update T_Room set LastCheckInTime=:LastCheckInTime where RoomNo=:RoomNo"))
    return false;
  query.bindValue(":LastCheckInTime", ToDbValue(Driver_, room.LastCheckInTime));
  query.bindValue(":RoomNo", Q(room.RoomNo));
  if (!Exec(query)) return false;
  if (query.numRowsAffected() != 0) return true;
  QSqlQuery insert(db);
  if (!Prepare(insert, InsertRoomSql)) return false;
  insert.bindValue(":RoomNo", Q(room.RoomNo));
  insert.bindValue(":LastCheckInTime", ToDbValue(Driver_, room.LastCheckInTime));
  return added = Exec(insert);
}

bool TStoreSql::InsertRecord(const TIssueCardRecord& r) {
  QSqlDatabase db = Db();
  QSqlQuery query(db);
  if (!Prepare(query,
               "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, "
               "LastCheckInTime, CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime)\n"
               " Values(:RegisterId, :CardNo, :RoomNo, :CardType, :LastCheckInTime, :CheckInTime, "
               ":CheckOutTime, :IsCopy, :GuestName, :OpratingTime)"))
    return false;
  query.bindValue(":RegisterId", Q(r.RegisterId));
  query.bindValue(":CardNo", Q(r.CardNo));
  query.bindValue(":RoomNo", Q(r.RoomNo));
  query.bindValue(":CardType", r.CardType);
  query.bindValue(":LastCheckInTime", ToDbValue(Driver_, r.LastCheckInTime));
  query.bindValue(":CheckInTime", ToDbValue(Driver_, r.CheckInTime));
  query.bindValue(":CheckOutTime", ToDbValue(Driver_, r.CheckOutTime));
  query.bindValue(":IsCopy", r.IsCopy);
  query.bindValue(":GuestName", Q(r.GuestName));
  query.bindValue(":OpratingTime", ToDbValue(Driver_, r.OpratingTime));
  return Exec(query);
}

bool TStoreSql::SaveCards(const std::vector<TPendingRecord>& cards, bool withIds) {
  QSqlDatabase db = Db();
  const bool transactions = db.driver()->hasFeature(QSqlDriver::Transactions);
  if (transactions && !db.transaction()) {
    LogFile_.WriteFailure(DatabaseFailureText(db.lastError().text().toStdString()));
    db.close();
    return false;
  }
  bool ok = true;
  std::vector<std::string> roomsAdded;
  for (const auto& card : cards) {
    const bool withId = withIds && !card.Id.empty();
    if (withId) {
      // Saved before a crash or a failure cut the last save short: never twice.
      QSqlQuery seen(db);
      ok = Prepare(seen, "select Id from T_PendingRecordSaved where Id=:Id");
      seen.bindValue(":Id", Q(card.Id));
      if (!(ok = ok && Exec(seen))) break;
      if (seen.next()) continue;
    }
    if (const auto& room = card.Records.Room) {
      bool added = false;
      if (!(ok = UpdateOrInsertRoom(*room, added))) break;
      if (added) roomsAdded.push_back(room->RoomNo);
    }
    if (const auto& record = card.Records.Record; record && !(ok = InsertRecord(*record))) break;
    if (withId) {
      QSqlQuery mark(db);
      ok = Prepare(mark, "insert into T_PendingRecordSaved(Id) Values(:Id)");
      mark.bindValue(":Id", Q(card.Id));
      if (!(ok = ok && Exec(mark))) break;
    }
  }
  if (ok && transactions && !db.commit()) {
    LogFile_.WriteFailure(DatabaseFailureText(db.lastError().text().toStdString()));
    ok = false;
  }
  if (!ok) {
    if (transactions && db.isOpen()) db.rollback();
    db.close();  // the next operation opens it afresh
    return false;
  }
  for (const auto& room : roomsAdded) LogFile_.Write("新建房间" + room);
  return true;
}

void TStoreSql::ForgetIds(const std::vector<std::string>& ids) {
  QSqlDatabase db = Db();
  const bool transactions = db.driver()->hasFeature(QSqlDriver::Transactions);
  if (transactions && !db.transaction()) return;
  QSqlQuery forget(db);
  bool ok = forget.prepare("delete from T_PendingRecordSaved where Id=:Id");
  for (const auto& id : ids) {
    if (!ok) break;
    forget.bindValue(":Id", Q(id));
    ok = forget.exec();
  }
  if (transactions && !(ok && db.commit())) db.rollback();
}

std::optional<bool> TStoreSql::TryAdvisoryLock(std::int64_t key) {
  QSqlQuery query(Db());
  if (!Prepare(query, "select pg_try_advisory_lock(cast(:Key as bigint))")) return std::nullopt;
  query.bindValue(":Key", QVariant::fromValue<qlonglong>(key));
  if (!Exec(query) || !query.next()) return std::nullopt;
  return query.value(0).toBool();
}

bool TStoreSql::AdvisoryUnlock(std::int64_t key) {
  QSqlQuery query(Db());
  if (!Prepare(query, "select pg_advisory_unlock(cast(:Key as bigint))")) return false;
  query.bindValue(":Key", QVariant::fromValue<qlonglong>(key));
  return Exec(query) && query.next() && query.value(0).toBool();
}

}  // namespace doorlock
