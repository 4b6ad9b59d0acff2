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

// A call that may wait for the database, told to the watch from its start to its end. Calls nest:
// an operation's whole life (its queries are dropped at its end, which may wait for the server
// too) holds the statements it runs, and the end of each statement is progress, so the watch
// counts the time since the last step, not the length of a long operation.
class TWatchedCall {
 public:
  explicit TWatchedCall(const TStoreSql& sql) : Watch_(sql.Watch_) {
    if (Watch_) Watch_->Begin();
  }
  ~TWatchedCall() {
    if (Watch_) Watch_->End();
  }
  TWatchedCall(const TWatchedCall&) = delete;
  TWatchedCall& operator=(const TWatchedCall&) = delete;

 private:
  TCallWatch* Watch_;
};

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

void TStoreSql::Close() {
  if (Watch_) Watch_->Closing();
  Db().close();
}

bool TStoreSql::Prepare(QSqlQuery& query, const char* sql) {
  bool prepared = false;
  {
    TWatchedCall call(*this);
    prepared = query.prepare(QString::fromUtf8(sql));
  }
  return prepared || Failed(query.lastError());
}

bool TStoreSql::Exec(QSqlQuery& query) {
  bool done = false;
  {
    TWatchedCall call(*this);
    done = query.exec();
  }
  return done || Failed(query.lastError());
}

bool TStoreSql::Failed(const QSqlError& error) {
  // A statement the database cannot even prepare (another program holding the file locked) fails
  // here too, with the database's own reason.
  LogFile_.WriteFailure(DatabaseFailureText(error.text().toStdString()));
  // A lost connection is closed, so that the next operation opens it again.
  if (error.type() == QSqlError::ConnectionError) Close();
  return false;
}

bool TStoreSql::EnsureIdTable() {
  QSqlDatabase db = Db();
  TWatchedCall call(*this);
  if (db.tables().contains("T_PendingRecordSaved", Qt::CaseInsensitive)) return true;
  QSqlQuery create(db);
  if (create.exec("create table T_PendingRecordSaved (Id varchar(64) not null primary key)")) return true;
  LogFile_.WriteFailure("数据库中无法建立表 T_PendingRecordSaved，待存记录保存中断后可能重复保存: " +
                 create.lastError().text().toStdString());
  return false;
}

std::optional<TDateTime> TStoreSql::RoomTime(const std::string& roomNo) {
  TWatchedCall watched(*this);  // the queries' whole life: dropping one may wait for the server
  QSqlDatabase db = Db();
  QSqlQuery query(db);
  if (!Prepare(query, "select LastCheckInTime from T_Room where RoomNo=:RoomNo")) return std::nullopt;
  query.bindValue(":RoomNo", Q(roomNo));
  if (!Exec(query)) return std::nullopt;
  return query.next() ? FromDbValue(query.value(0)) : 0;
}

bool TStoreSql::InsertRoom(const std::string& roomNo, TDateTime lastCheckInTime) {
  TWatchedCall watched(*this);  // the queries' whole life: dropping one may wait for the server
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
  TWatchedCall watched(*this);  // the queries' whole life: dropping one may wait for the server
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
  TWatchedCall watched(*this);  // the queries' whole life: dropping one may wait for the server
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

bool TStoreSql::SaveCards(const std::vector<TPendingRecord>& cards, bool withIds, bool withLedger) {
  TWatchedCall watched(*this);  // the queries' whole life: dropping one may wait for the server
  QSqlDatabase db = Db();
  const bool transactions = db.driver()->hasFeature(QSqlDriver::Transactions);
  const auto begin = [&] {
    TWatchedCall call(*this);
    return db.transaction();
  };
  if (transactions && !begin()) {
    LogFile_.WriteFailure(DatabaseFailureText(db.lastError().text().toStdString()));
    Close();
    return false;
  }
  bool ok = true;
  std::vector<std::string> roomsAdded, kept;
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
    const auto& key = withLedger ? card.Records.Key : std::optional<TKeyRecord>();
    if (const auto& room = card.Records.Room) {
      // A card whose records arrive late (from the pending journal, from a program restarted
      // after it was killed) never turns the room's time back past a newer key's.
      const auto newer = key ? NewerKey(room->RoomNo, key->IssuedAt) : std::optional<bool>(false);
      if (!(ok = newer.has_value())) break;
      bool added = false;
      if (*newer)
        kept.push_back(room->RoomNo);
      else if (!(ok = UpdateOrInsertRoom(*room, added)))
        break;
      if (added) roomsAdded.push_back(room->RoomNo);
    }
    if (const auto& record = card.Records.Record; record && !(ok = InsertRecord(*record))) break;
    if (key && !(ok = SaveKey(card.Id, *key))) break;
    if (withId) {
      QSqlQuery mark(db);
      ok = Prepare(mark, "insert into T_PendingRecordSaved(Id) Values(:Id)");
      mark.bindValue(":Id", Q(card.Id));
      if (!(ok = ok && Exec(mark))) break;
    }
  }
  const auto commit = [&] {
    TWatchedCall call(*this);
    return db.commit();
  };
  if (ok && transactions && !commit()) {
    LogFile_.WriteFailure(DatabaseFailureText(db.lastError().text().toStdString()));
    ok = false;
  }
  if (!ok) {
    if (transactions && db.isOpen()) {
      TWatchedCall call(*this);
      db.rollback();
    }
    Close();  // the next operation opens it afresh
    return false;
  }
  for (const auto& room : roomsAdded) LogFile_.Write("新建房间" + room);
  for (const auto& room : kept)
    LogFile_.Write("房间 " + room + " 已有更晚开始制作的新卡，本条较晚保存的记录不改变房间的发卡时间");
  return true;
}

void TStoreSql::ForgetIds(const std::vector<std::string>& ids) {
  QSqlDatabase db = Db();
  TWatchedCall watched(*this);  // each delete below is a step of its own, as the watch counts time
  const bool transactions = db.driver()->hasFeature(QSqlDriver::Transactions);
  if (transactions && !db.transaction()) return;
  QSqlQuery forget(db);
  bool ok = forget.prepare("delete from T_PendingRecordSaved where Id=:Id");
  for (const auto& id : ids) {
    if (!ok) break;
    forget.bindValue(":Id", Q(id));
    TWatchedCall step(*this);
    ok = forget.exec();
  }
  if (transactions && !(ok && db.commit())) db.rollback();
}

namespace {

constexpr const char* LedgerColumns =
    "RegisterId, CardNo, StartTime, EndTime, IsCopy, Written, IssuedAt";
// Written, or begun and not settled: every key a card may carry now.
constexpr const char* NotFailed = "(Written is null or Written=:Yes)";

}  // namespace

bool TStoreSql::EnsureLedgerTable() {
  QSqlDatabase db = Db();
  TWatchedCall call(*this);
  // A table of that name must have the ledger's columns (not, say, a view of something else).
  const auto usable = [&] {
    QSqlQuery probe(db);
    return probe.exec(QString("select IntentId, RoomNo, ") + LedgerColumns + " from T_KeyLedger where 1=0");
  };
  if (db.tables().contains("T_KeyLedger", Qt::CaseInsensitive) && usable()) return true;
  // Columns of each database's own types, as db/*-schema.sql make them for a new database.
  const bool postgres = Driver_ == "postgresql", sqlite = Driver_ == "sqlite";
  const QString text = sqlite ? "TEXT" : postgres ? "text" : "varchar(255)";
  const QString time = sqlite ? "TEXT" : "timestamp";
  const QString flag = postgres ? "boolean" : "integer";
  const QString ifNew = (sqlite || postgres) ? "if not exists " : "";
  const QStringList statements{
      "create table " + ifNew + "T_KeyLedger (IntentId varchar(64), RoomNo " + text +
          " not null, RegisterId " + text + ", CardNo varchar(64), StartTime " + time + ", EndTime " + time +
          ", IsCopy " + flag + ", Written " + flag + ", IssuedAt " + time + ")",
      "create index " + ifNew + "T_KeyLedger_Room on T_KeyLedger(RoomNo, RegisterId)",
      "create index " + ifNew + "T_KeyLedger_Intent on T_KeyLedger(IntentId)"};
  std::string why;
  for (const QString& statement : statements) {
    QSqlQuery create(db);
    if (!create.exec(statement)) {
      why = create.lastError().text().toStdString();
      break;
    }
  }
  if (why.empty() && usable()) return true;
  LogFile_.WriteFailure("数据库中无法建立钥匙账本（表 T_KeyLedger）" + (why.empty() ? "" : "：" + why) +
                        "；复制卡按房间的发卡时间，退房注销按房间，不按预订核对；请让数据库管理员用 db/ 中的建表语句建立该表");
  return false;
}

bool TStoreSql::InsertKey(const std::string& id, const TKeyRecord& key, bool settled) {
  QSqlQuery insert(Db());
  if (!Prepare(insert, "insert into T_KeyLedger(IntentId, RoomNo, RegisterId, CardNo, StartTime, EndTime, "
                       "IsCopy, Written, IssuedAt) Values(:IntentId, :RoomNo, :RegisterId, :CardNo, "
                       ":StartTime, :EndTime, :IsCopy, :Written, :IssuedAt)"))
    return false;
  insert.bindValue(":IntentId", Q(id));
  insert.bindValue(":RoomNo", Q(key.RoomNo));
  insert.bindValue(":RegisterId", Q(key.RegisterId));
  // A key begun before the encoder has no card number yet and is neither written nor not.
  insert.bindValue(":CardNo", settled ? QVariant(Q(key.CardNo)) : QVariant(QMetaType::fromType<QString>()));
  insert.bindValue(":StartTime", ToDbValue(Driver_, key.StartTime));
  insert.bindValue(":EndTime", ToDbValue(Driver_, key.EndTime));
  insert.bindValue(":IsCopy", key.IsCopy);
  insert.bindValue(":Written", settled ? QVariant(key.Written) : QVariant(QMetaType::fromType<bool>()));
  insert.bindValue(":IssuedAt", ToDbValue(Driver_, key.IssuedAt));
  return Exec(insert);
}

bool TStoreSql::BeginKey(const std::string& id, const TKeyRecord& key) {
  TWatchedCall watched(*this);  // the queries' whole life: dropping one may wait for the server
  return InsertKey(id, key, false);
}

bool TStoreSql::SaveKey(const std::string& id, const TKeyRecord& key) {
  TWatchedCall watched(*this);  // the queries' whole life: dropping one may wait for the server
  if (!id.empty()) {
    QSqlQuery settle(Db());
    if (!Prepare(settle, "update T_KeyLedger set CardNo=:CardNo, Written=:Written where IntentId=:IntentId"))
      return false;
    settle.bindValue(":CardNo", Q(key.CardNo));
    settle.bindValue(":Written", key.Written);
    settle.bindValue(":IntentId", Q(id));
    if (!Exec(settle)) return false;
    if (settle.numRowsAffected() > 0) return true;
  }
  return InsertKey(id, key, true);
}

std::optional<bool> TStoreSql::NewerKey(const std::string& roomNo, TDateTime issuedAt) {
  TWatchedCall watched(*this);  // the queries' whole life: dropping one may wait for the server
  QSqlQuery query(Db());
  if (!Prepare(query, (std::string("select StartTime, IssuedAt from T_KeyLedger where RoomNo=:RoomNo and IsCopy=:No and ") +
                       NotFailed + " and IssuedAt>:IssuedAt")
                          .c_str()))
    return std::nullopt;
  query.bindValue(":RoomNo", Q(roomNo));
  query.bindValue(":No", false);
  query.bindValue(":Yes", true);
  query.bindValue(":IssuedAt", ToDbValue(Driver_, issuedAt));
  if (!Exec(query)) return std::nullopt;
  // A key made in advance (its start hours after it was made) never became the room's time, so
  // it does not hold back the time of tonight's key saved late.
  constexpr TDateTime Margin = 5.0 / (24 * 60);
  while (query.next())
    if (FromDbValue(query.value(0)) <= FromDbValue(query.value(1)) + Margin) return true;
  return false;
}

TStoreSql::TNewestKey TStoreSql::NewestKey(const std::string& roomNo, const std::string& registerId,
                                           TDateTime startedBy) {
  TWatchedCall watched(*this);  // the query's whole life: dropping it may wait for the server
  TNewestKey newest;
  QSqlQuery query(Db());
  std::string sql = std::string("select ") + LedgerColumns +
                    " from T_KeyLedger where RoomNo=:RoomNo and IsCopy=:No and " + NotFailed +
                    (registerId.empty() ? " and StartTime<=:StartedBy" : " and RegisterId=:RegisterId") +
                    " order by IssuedAt desc";
  if (!Prepare(query, sql.c_str())) return newest;
  query.bindValue(":RoomNo", Q(roomNo));
  query.bindValue(":No", false);
  query.bindValue(":Yes", true);
  if (registerId.empty())
    query.bindValue(":StartedBy", ToDbValue(Driver_, startedBy));
  else
    query.bindValue(":RegisterId", Q(registerId));
  if (!Exec(query)) return newest;
  newest.Known = true;
  if (!query.next()) return newest;
  newest.Unsettled = query.value(5).isNull();
  newest.Key = TKeyRecord{roomNo,
                          query.value(0).toString().toStdString(),
                          query.value(1).toString().toStdString(),
                          FromDbValue(query.value(2)),
                          FromDbValue(query.value(3)),
                          false,
                          !newest.Unsettled,
                          FromDbValue(query.value(6))};
  return newest;
}

std::optional<std::vector<std::string>> TStoreSql::ReservationsOfCard(const std::string& roomNo,
                                                                      const std::string& cardNo) {
  TWatchedCall watched(*this);  // the query's whole life: dropping it may wait for the server
  QSqlQuery query(Db());
  if (!Prepare(query, "select distinct RegisterId from T_KeyLedger where RoomNo=:RoomNo and "
                      "CardNo=:CardNo and Written=:Yes"))
    return std::nullopt;
  query.bindValue(":RoomNo", Q(roomNo));
  query.bindValue(":CardNo", Q(cardNo));
  query.bindValue(":Yes", true);
  if (!Exec(query)) return std::nullopt;
  std::vector<std::string> reservations;
  while (query.next()) reservations.push_back(query.value(0).toString().toStdString());
  return reservations;
}

void TStoreSql::PruneLedger(TDateTime before) {
  TWatchedCall watched(*this);  // the queries' whole life: dropping one may wait for the server
  QSqlQuery query(Db());
  if (!Prepare(query, "delete from T_KeyLedger where EndTime<:Before")) return;
  query.bindValue(":Before", ToDbValue(Driver_, before));
  Exec(query);
}

std::optional<bool> TStoreSql::TryAdvisoryLock(std::int64_t key) {
  TWatchedCall watched(*this);  // the queries' whole life: dropping one may wait for the server
  QSqlQuery query(Db());
  if (!Prepare(query, "select pg_try_advisory_lock(cast(:Key as bigint))")) return std::nullopt;
  query.bindValue(":Key", QVariant::fromValue<qlonglong>(key));
  if (!Exec(query) || !query.next()) return std::nullopt;
  return query.value(0).toBool();
}

bool TStoreSql::AdvisoryUnlock(std::int64_t key) {
  TWatchedCall watched(*this);  // the queries' whole life: dropping one may wait for the server
  QSqlQuery query(Db());
  if (!Prepare(query, "select pg_advisory_unlock(cast(:Key as bigint))")) return false;
  query.bindValue(":Key", QVariant::fromValue<qlonglong>(key));
  return Exec(query) && query.next() && query.value(0).toBool();
}

}  // namespace doorlock
